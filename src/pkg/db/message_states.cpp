// The strongest read or delete state that the user's other devices reported for a message.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using SpecialStatusRow = LocalMsgSpecialStatus;
using sqlite::Where;

const sqlite::Model<SpecialStatusRow>& SpecialStatusModel() { return SpecialStatusRow::Meta(); }

// A status never goes down: "partRead" < "allRead" < "delete"; anything else ranks below all.
int StatusRank(std::string_view status) {
  // The match is exact and case-sensitive, so "AllRead" would rank 0.
  if (status == "partRead") return 1;
  if (status == "allRead") return 2;
  if (status == "delete") return 3;
  return 0;
}

// These four columns are the table's whole primary key, so the condition matches at most one row.
// The bound values follow the order of the question marks; change both together.
Where KeyWhere(const std::string& space, int32_t convType, const std::string& convId, const std::string& msgId) {
  return Where().And("space_id = ? AND conv_type = ? AND conv_id = ? AND msg_id = ?",
                     {space, int64_t(convType), convId, msgId});
}

}  // namespace

Result<LocalMsgSpecialStatus> DataBase::GetMsgSpecialStatus(Ctx ctx, int32_t convType, const std::string& convId,
                                                            const std::string& msgId) {
  auto r = reading(ctx);
  // A closed store is an error here, so the caller cannot mistake it for a message without a
  // state.
  if (!r) return std::unexpected(errs::Wrap(NotOpen()));
  auto row = sqlite::First(*r, SpecialStatusModel(), SpecialStatusRow::TableName(),
                           KeyWhere(spaceOf(ctx), convType, convId, msgId));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

// Rows arrive chunk by chunk and ids without a row are left out, so the result need not match
// msgIds in length or order. An error in one chunk discards the rows already gathered.
Result<std::vector<LocalMsgSpecialStatus>> DataBase::GetMsgSpecialStatusByMsgIds(
    Ctx ctx, int32_t convType, const std::string& convId, const std::vector<std::string>& msgIds) {
  if (msgIds.empty()) return std::vector<SpecialStatusRow>{};
  const std::string space = spaceOf(ctx);
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::Wrap(NotOpen()));
  // Three variables go to space, type and conversation, the rest to message ids: a limit of 999
  // leaves 996, so 2000 ids take queries of 996, 996 and 8. At least 1 is kept because a step of 0
  // would never end the loop.
  const size_t perQuery = std::max(1, r->VariableLimit() - 3);
  std::vector<SpecialStatusRow> out;
  for (size_t at = 0; at < msgIds.size(); at += perQuery) {
    std::vector<std::string> chunk(msgIds.begin() + at, msgIds.begin() + std::min(msgIds.size(), at + perQuery));
    auto where = Where()
                     .And("space_id = ? AND conv_type = ? AND conv_id = ?", {space, int64_t(convType), convId})
                     .And(sqlite::InTexts("msg_id", chunk));
    auto rows = sqlite::Find(*r, SpecialStatusModel(), SpecialStatusRow::TableName(), where);
    if (!rows) return std::unexpected(errs::Wrap(rows.error()));
    std::move(rows->begin(), rows->end(), std::back_inserter(out));
  }
  return out;
}

// Read and raise run under one exclusive hold, so concurrent raises of one message apply in turn.
Error DataBase::UpsertMsgSpecialStatus(Ctx ctx, const LocalMsgSpecialStatus& row) {
  if (row.MsgId.empty() || row.Status.empty()) return nullptr;
  SpecialStatusRow given = row;
  // The space must be settled before the key is built, since the lookup, the insert and the update
  // all rely on it.
  if (TrimSpace(given.SpaceId).empty()) given.SpaceId = spaceOf(ctx);

  auto w = writing(ctx);
  if (!w) return errs::Wrap(NotOpen());
  const auto key = KeyWhere(given.SpaceId, given.ConvType, given.ConvId, given.MsgId);
  auto stored = sqlite::First(*w, SpecialStatusModel(), SpecialStatusRow::TableName(), key);
  if (!stored) {
    // The first report is inserted as given, even with a status of rank 0; a later known status
    // can still raise it.
    if (sqlite::IsNotFound(stored.error()))
      return errs::Wrap(sqlite::Insert(*w, SpecialStatusModel(), SpecialStatusRow::TableName(), given));
    return errs::Wrap(stored.error());
  }
  const int rank = StatusRank(given.Status);
  // An equal rank stops here too. With "allRead" stored at sequence 8, "partRead" at 12 changes
  // nothing, while "delete" at 5 changes the status and leaves the sequence at 8.
  if (rank == 0 || rank <= StatusRank(stored->Status)) return nullptr;
  std::map<std::string, sqlite::Value> cols = {{"status", given.Status}};
  // The sequence moves only together with a raise, and never back.
  if (given.SrcSeq > stored->SrcSeq) cols["src_seq"] = given.SrcSeq;
  auto n = sqlite::UpdateColumns(*w, SpecialStatusModel(), SpecialStatusRow::TableName(), cols, key);
  return n ? nullptr : errs::Wrap(n.error());
}

}  // namespace pc::db
