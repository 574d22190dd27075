// Conversations table: addressing rules and reads.
#include "pkg/db/conversation_support.h"
#include "pkg/utils/ids.h"

namespace pc::db {

using namespace conv;
using sqlite::Where;

// A memo is addressed in "main" whatever space the call is for; other types use the call's space.
// SetConversationDraftDB and UnPinConversation splice the arguments of this condition into
// handwritten SQL, so they must stay three, in the order space, conversation id, type.
Where DataBase::convWhere(Ctx ctx, const std::string& convId, int32_t convType) const {
  if (convType == kMemoConvType)
    return Where().And("space_id = ? AND conv_id = ? AND conv_type = ?",
                       {std::string(kMainSpace), convId, int64_t(convType)});
  return spaceDB(ctx).And("conv_id = ? AND conv_type = ?", {convId, int64_t(convType)});
}

Result<std::optional<LocalConversation>> DataBase::rowByUniqueId(sqlite::Conn& c, Ctx ctx,
                                                                 std::string_view uniqueId) const {
  const std::string space = spaceOf(ctx);
  // The search covers the call's space only, so a memo with a row in "main" but none in the call's
  // space is not found from there.
  auto row = FindByUniqueId(c, space, LoginUserId(), uniqueId);
  if (!row || !*row) return row;
  // The row is the conversation's as addressed by (id, type), unless that address leads elsewhere:
  // memos live in "main" whatever the call's space.
  if ((*row)->ConvType != kMemoConvType || space == kMainSpace) return row;
  // For a call in space "s1" the row found above only proves which conversation the id names; the
  // row handed back is the one with the same id and type in "main".
  auto memo = sqlite::First(c, M(), kTable, convWhere(ctx, (*row)->ConvId, (*row)->ConvType));
  if (!memo) {
    // Without a row in "main" the answer is an empty optional, although the call's space had one.
    // Callers treat that as not found, not as a failure.
    if (sqlite::IsNotFound(memo.error())) return std::optional<LocalConversation>();
    return std::unexpected(memo.error());
  }
  return std::optional<LocalConversation>(std::move(*memo));
}

// The space comes from the row, not from a call context, so ids built for rows of several spaces
// stay distinct. StoredSpace fills in only when the row's space is blank.
std::string DataBase::conversationIDOf(const LocalConversation& row) const {
  std::string space = TrimSpace(row.SpaceId);
  if (space.empty()) space = StoredSpace();
  return utils::ConversationIDFromConv(space, row.ConvType, row.ConvId, LoginUserId());
}

namespace {

// Taking the Result itself lets the id lists pass a query straight in: an error goes through
// unchanged, and the ids keep the order of the rows.
Result<std::vector<std::string>> ConversationIDs(const DataBase& db, Result<std::vector<LocalConversation>> rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& r : *rows) ids.push_back(db.conversationIDOf(r));
  return ids;
}

}  // namespace

// ---- one conversation -----------------------------------------------------------------------

Result<LocalConversation> DataBase::GetConversation(Ctx ctx, const std::string& convId, int32_t convType) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // A missing row is an error here, wrapped like any other failure; ConversationIfExists and
  // GetConversationAnySpace answer it without one.
  auto row = sqlite::First(*r, M(), kTable, convWhere(ctx, convId, convType));
  if (!row) return std::unexpected(errs::WrapMsg(row.error(), "GetConversation failed"));
  return row;
}

Result<LocalConversation> DataBase::GetConversationByUniqueId(Ctx ctx, const std::string& uniqueId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto row = rowByUniqueId(*r, ctx, uniqueId);
  if (!row) return std::unexpected(errs::WrapMsg(row.error(), "GetConversationByUniqueId failed"));
  // rowByUniqueId reports a missing row as an empty optional, which is turned back into the
  // not-found error so that this lookup fails as GetConversation does.
  if (!*row) return std::unexpected(errs::WrapMsg(sqlite::ErrNotFound(), "GetConversationByUniqueId failed"));
  return std::move(**row);
}

// In a single chat the conversation id is the other user's id, so the user id serves directly as
// the key with type 100.
Result<LocalConversation> DataBase::GetConversationByUserID(Ctx ctx, const std::string& userId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto row = sqlite::First(*r, M(), kTable, convWhere(ctx, userId, kSingleChat));
  if (!row) {
    // No such chat is a success with a default-constructed conversation. Callers must look at
    // ConvId before they use the result.
    if (sqlite::IsNotFound(row.error())) return LocalConversation{};
    return std::unexpected(errs::WrapMsg(row.error(), "GetConversationByUserID error"));
  }
  return row;
}

Result<std::optional<LocalConversation>> DataBase::GetConversationAnySpace(Ctx ctx, const std::string& convId,
                                                                           int32_t convType) {
  auto r = reading(ctx);
  // A store that is not open counts as "no row" here, where the other reads answer NotOpen.
  if (!r) return std::optional<LocalConversation>();
  // The space is left out of the condition, so several rows can match; with rows in "a" and "b"
  // the ascending order makes "a" the answer each time.
  auto row = sqlite::First(*r, M(), kTable, Where().And("conv_id = ? AND conv_type = ?", {convId, int64_t(convType)}),
                           "space_id ASC");
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::optional<LocalConversation>();
    return std::unexpected(errs::WrapMsg(row.error(), "GetConversationAnySpace failed"));
  }
  return std::optional<LocalConversation>(std::move(*row));
}

Result<bool> DataBase::ConversationIfExists(Ctx ctx, const std::string& convId, int32_t convType) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto n = sqlite::Count(*r, kTable, convWhere(ctx, convId, convType));
  if (!n) return std::unexpected(errs::WrapMsg(n.error(), "ConversationIfExists get failed"));
  return *n == 1;
}

// ---- lists ----------------------------------------------------------------------------------

Result<std::vector<LocalConversation>> DataBase::GetAllConversations(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Neither the type nor the order is restricted: rows of type 999 are included, and callers must
  // not rely on the sequence.
  auto rows = sqlite::Find(*r, M(), kTable, spaceDB(ctx));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllConversations failed"));
  return rows;
}

Result<std::vector<LocalConversation>> DataBase::GetAllConversationListDB(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // The same space as GetAllConversations, but without the type 999 rows and in the fixed list
  // order.
  auto rows = sqlite::Find(*r, M(), kTable, spaceDB(ctx).And("conv_type != ?", {int64_t(kSelfCmdSync)}),
                           sqlite::Page{kListOrder});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllConversationList failed"));
  return rows;
}

// The filter may rely only on the five columns named below, since the others are not read until a
// row is kept.
Result<std::vector<LocalConversation>> DataBase::GetConversationListKept(Ctx ctx, const ConvRowFilter& keep) {
  // What a name test reads; every other column only for the rows it keeps.
  static const std::vector<size_t> kNameFields = [] {
    // Turns the names into positions in the model's field list. This happens once, on the first
    // call, and a name the model lacks adds no position.
    std::vector<size_t> out;
    const auto& fields = M().fields;
    for (const char* name : {"space_id", "conv_id", "conv_type", "show_name", "origin_name"}) {
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].col.name == name) out.push_back(i);
    }
    return out;
  }();
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Condition and order must match GetAllConversationListDB, so that the kept rows are a subset of
  // that list in the same sequence.
  auto rows = sqlite::FindKept(*r, M(), kTable, spaceDB(ctx).And("conv_type != ?", {int64_t(kSelfCmdSync)}),
                               sqlite::Page{kListOrder}, kNameFields, keep);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllConversationList failed"));
  return rows;
}

// A negative offset or count means none (no rows skipped, no limit).
Result<std::vector<LocalConversation>> DataBase::GetConversationListSplitDB(Ctx ctx, int offset, int count) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // A conversation shows only if it has a message no older than its hiding: hide_time 500 with a
  // last message at 400 is left out, and a message at 600 brings it back.
  auto rows = sqlite::Find(
      *r, M(), kTable,
      spaceDB(ctx).And("last_msg_send_time > ? AND hide_time <= last_msg_send_time", {int64_t(0)}),
      sqlite::Page{kListOrder, count < 0 ? -1 : int64_t(count), offset < 0 ? 0 : int64_t(offset)});
  if (!rows) return std::unexpected(errs::Wrap(rows.error()));
  return rows;
}

Result<std::vector<LocalConversation>> DataBase::GetHiddenConversationList(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Only rows without any message time qualify. One with hide_time 500 and a last message at 400
  // is in neither this list nor the paged one.
  auto rows = sqlite::Find(*r, M(), kTable, spaceDB(ctx).And("last_msg_send_time = ?", {int64_t(0)}));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetHiddenConversationList failed"));
  return rows;
}

Result<std::vector<std::string>> DataBase::GetAllConversationIDList(Ctx ctx) {
  // Built on the unfiltered list, so ids of type 999 are included, unlike in
  // FindAllConversationConversationID.
  return ConversationIDs(*this, GetAllConversations(ctx));
}

Result<std::vector<std::string>> DataBase::GetAllSingleConversationIDList(Ctx ctx) {
  Result<std::vector<LocalConversation>> rows;
  {
    // The inner block gives up the read access before the ids are built, as happens in the other
    // id lists, where the query method has already returned.
    auto r = reading(ctx);
    if (!r) return std::unexpected(NotOpen());
    rows = sqlite::Find(*r, M(), kTable, spaceDB(ctx).And("conv_type = ?", {int64_t(kSingleChat)}));
  }
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllSingleConversationIDList failed "));
  return ConversationIDs(*this, std::move(rows));
}

Result<std::vector<std::string>> DataBase::FindAllConversationConversationID(Ctx ctx) {
  return ConversationIDs(*this, GetAllConversationListDB(ctx));
}

Result<std::vector<LocalConversation>> DataBase::GetMultipleConversationDB(Ctx ctx,
                                                                           const std::vector<std::string>& uniqueIds) {
  std::vector<LocalConversation> out;
  if (uniqueIds.empty()) return out;
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Rows come back in the order of the ids. An unknown id is skipped and a repeated one gives its
  // row twice, so positions in the result need not match those in the input.
  for (const auto& id : uniqueIds) {
    auto row = rowByUniqueId(*r, ctx, id);
    if (!row) return std::unexpected(errs::WrapMsg(row.error(), "GetMultipleConversationDB failed"));
    if (*row) out.push_back(std::move(**row));
  }
  return out;
}

// Every space. The keyword is matched literally, as in the message search: its % and _ are no
// wildcards.
Result<std::vector<LocalConversation>> DataBase::SearchConversations(Ctx ctx, const std::string& keyword) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // The ESCAPE clause belongs to the pattern from ContainsPattern, and both must use the
  // backslash. No type or hiding condition applies, so hidden conversations can turn up too.
  auto rows = sqlite::Find(*r, M(), kTable,
                           Where().And("show_name LIKE ? ESCAPE '\\'", {sqlite::ContainsPattern(keyword)}),
                           sqlite::Page{"last_msg_send_time DESC"});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "SearchConversation failed "));
  return rows;
}

}  // namespace pc::db
