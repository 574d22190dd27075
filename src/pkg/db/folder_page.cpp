// The folder page store: per folder the entries of its visible conversations in list order, paged
// locally from an anchor, with the folder's paging state toward the server.
#include <algorithm>
#include <limits>
#include <set>

#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using sqlite::Page;
using sqlite::Values;
using sqlite::Where;

using Entry = LocalFolderVisibleConvEntry;
using PageState = LocalFolderConvPageState;

constexpr const char* kFolderAll = "all";
constexpr const char* kFolderFilterUnread = "filter_unread";

// Newest first; the four keys are unique within a folder, so the order has no ties. It is the
// order of idx_folder_relation_page after its folder column.
constexpr const char* kListOrder = "is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC";
constexpr const char* kTailOrder = "is_pinned ASC, order_key ASC, conv_id ASC, conv_type ASC";
// "Later than the anchor" is "smaller in list order": one row value, so the page index seeks to
// the anchor instead of walking from the top of the folder on every page.
constexpr const char* kLaterThanAnchor = "(is_pinned, order_key, conv_id, conv_type) < (?, ?, ?, ?)";

const sqlite::Model<Entry>& EM() { return Entry::Meta(); }

// The folder a page-store read addresses: blank means "all"; "filter_unread" reads "all" limited
// to the entries with unread.
struct FolderScope {
  std::string folderId;
  bool unreadOnly = false;
};

FolderScope ScopeOf(const std::string& folderId) {
  std::string id = TrimSpace(folderId);
  if (id.empty()) return {kFolderAll, false};
  if (id == kFolderFilterUnread) return {kFolderAll, true};
  return {std::move(id), false};
}

Where ScopeWhere(const std::string& space, const FolderScope& scope) {
  Where w;
  w.And("space_id = ? AND folder_id = ?", {space, scope.folderId});
  if (scope.unreadOnly) w.And("calc_unread_count > 0");
  return w;
}

Values AnchorArgs(const Entry& anchor) {
  return {int64_t(anchor.IsPinned), anchor.OrderKey, anchor.ConvId, int64_t(anchor.ConvType)};
}

Page ListPage(int32_t limit) { return Page{kListOrder, limit > 0 ? int64_t(limit) : -1, 0}; }

// Unlocked steps; the caller holds the store lock.
//
// A folder's tail and one conversation's entry are read beside the writer: each is one statement
// and sees the last commit, as if read just before a write still running.

Result<std::optional<PageState>> PageStateStep(sqlite::Conn& c, const std::string& spaceId,
                                               const std::string& folderId) {
  auto row = sqlite::First(c, PageState::Meta(), PageState::TableName(),
                           Where().And("space_id = ? AND folder_id = ?", {TrimSpace(spaceId), TrimSpace(folderId)}),
                           "space_id, folder_id");
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::optional<PageState>();
    return std::unexpected(errs::WrapMsg(row.error(), "GetFolderConvPageState failed"));
  }
  if (row->FolderId.empty()) return std::optional<PageState>();
  return std::optional<PageState>(std::move(*row));
}

// The entries are counted in the call's space; the given space only chooses where to look for a
// paging state.
Result<bool> HasPageStoreStep(sqlite::Conn& c, const std::string& callSpace, const std::string& spaceId,
                              const std::string& folderId) {
  // One entry answers the question: counting them all would walk the whole folder.
  const Where scope = ScopeWhere(callSpace, ScopeOf(folderId));
  auto n = sqlite::QueryInt(c, std::string("SELECT EXISTS(SELECT 1 FROM `") + Entry::TableName() + "`" +
                                   scope.Clause() + ")",
                            scope.args);
  if (!n) return std::unexpected(errs::WrapMsg(n.error(), "HasFolderConvPageStore count failed"));
  if (*n > 0) return true;
  if (TrimSpace(spaceId).empty()) {
    auto states = sqlite::Count(c, PageState::TableName(), Where().And("folder_id = ?", {TrimSpace(folderId)}));
    if (!states) return std::unexpected(errs::WrapMsg(states.error(), "HasFolderConvPageStore page state failed"));
    return *states > 0;
  }
  auto state = PageStateStep(c, spaceId, folderId);
  if (!state) return std::unexpected(state.error());
  return state->has_value();
}

int32_t ClampCount(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}

Result<int32_t> UnreadCountStep(sqlite::Conn& c, const std::string& space, const std::string& folderId) {
  std::string folder = TrimSpace(folderId);
  if (folder.empty()) folder = kFolderAll;
  if (folder == kFolderFilterUnread) {
    auto n = sqlite::QueryInt(
        c, "SELECT COUNT(1) FROM `local_folder_visible_conv` WHERE space_id = ? AND folder_id = ? AND calc_unread_count > 0",
        {space, std::string(kFolderAll)});
    if (!n) return std::unexpected(errs::WrapMsg(n.error(), "GetFolderConvUnreadCount unread failed"));
    return ClampCount(*n);
  }
  auto has = HasPageStoreStep(c, space, "", folder);
  if (!has) return std::unexpected(has.error());
  if (!*has) return 0;
  std::expected<int64_t, errs::Error> n;
  if (folder == kFolderAll) {
    // Muted conversations (any receive option but 0) stay out of the total.
    n = sqlite::QueryInt(c,
                         "SELECT COALESCE(SUM(calc_unread_count), 0) FROM `local_folder_visible_conv` "
                         "WHERE space_id = ? AND folder_id = ? AND recv_opt = ? AND calc_unread_count > 0",
                         {space, folder, int64_t(0)});
  } else {
    n = sqlite::QueryInt(
        c, "SELECT COUNT(1) FROM `local_folder_visible_conv` WHERE space_id = ? AND folder_id = ? AND calc_unread_count > 0",
        {space, folder});
  }
  if (!n) return std::unexpected(errs::WrapMsg(n.error(), "GetFolderConvUnreadCount failed"));
  return ClampCount(*n);
}

// The entry as saved: a blank space takes the call's space.
Result<Entry> StampEntry(const Entry& entry, const std::string& callSpace, std::string_view op) {
  Entry row = entry;
  if (TrimSpace(row.SpaceId).empty()) row.SpaceId = callSpace;
  if (row.SpaceId.empty()) return std::unexpected(errs::ErrArgs()->WrapMsg(std::string(op) + ": space missing"));
  return row;
}

}  // namespace

// ---- paging state ---------------------------------------------------------------------------

Result<std::optional<LocalFolderConvPageState>> DataBase::GetFolderConvPageStateOnLock(Ctx ctx,
                                                                                       const std::string& spaceId,
                                                                                       const std::string& folderId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  return PageStateStep(*r, spaceId, folderId);
}

// Saved exactly as passed: a blank space id is stored as blank.
Error DataBase::SaveFolderConvPageStateOnLock(Ctx ctx, const LocalFolderConvPageState& state) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  return errs::WrapMsg(sqlite::Save(*w, PageState::Meta(), PageState::TableName(), state),
                       "SaveFolderConvPageState failed");
}

Result<bool> DataBase::HasFolderConvPageStoreOnLock(Ctx ctx, const std::string& spaceId, const std::string& folderId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  return HasPageStoreStep(*r, spaceOf(ctx), spaceId, folderId);
}

// ---- entries: reads -------------------------------------------------------------------------

Result<std::vector<LocalFolderVisibleConvEntry>> DataBase::ListFolderConvRelationsOnLock(Ctx ctx,
                                                                                         const std::string& folderId,
                                                                                         int32_t limit) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, EM(), Entry::TableName(), ScopeWhere(spaceOf(ctx), ScopeOf(folderId)), ListPage(limit));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "ListFolderConvRelations failed"));
  return rows;
}

Result<std::vector<LocalFolderVisibleConvEntry>> DataBase::ListFolderConvRelationsLaterThanOnLock(
    Ctx ctx, const std::string& folderId, const LocalFolderVisibleConvEntry& anchor, int32_t limit) {
  auto where = ScopeWhere(spaceOf(ctx), ScopeOf(folderId)).And(kLaterThanAnchor, AnchorArgs(anchor));
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, EM(), Entry::TableName(), where, ListPage(limit));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "ListFolderConvRelationsLaterThan failed"));
  return rows;
}

Result<int64_t> DataBase::CountFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto n = sqlite::Count(*r, Entry::TableName(), ScopeWhere(spaceOf(ctx), ScopeOf(folderId)));
  if (!n) return std::unexpected(errs::WrapMsg(n.error(), "CountFolderConvRelations failed"));
  return n;
}

Result<int64_t> DataBase::CountFolderConvRelationsLaterThanOnLock(Ctx ctx, const std::string& folderId,
                                                                  const LocalFolderVisibleConvEntry& anchor) {
  auto where = ScopeWhere(spaceOf(ctx), ScopeOf(folderId)).And(kLaterThanAnchor, AnchorArgs(anchor));
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto n = sqlite::Count(*r, Entry::TableName(), where);
  if (!n) return std::unexpected(errs::WrapMsg(n.error(), "CountFolderConvRelationsLaterThan failed"));
  return n;
}

Result<std::optional<LocalFolderVisibleConvEntry>> DataBase::FindFolderConvRelationTailOnLock(
    Ctx ctx, const std::string& folderId) {
  auto r = readingBesideWriter(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, EM(), Entry::TableName(), ScopeWhere(spaceOf(ctx), ScopeOf(folderId)),
                           Page{kTailOrder, 1, 0});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "FindFolderConvRelationTail failed"));
  if (rows->empty()) return std::optional<Entry>();
  return std::optional<Entry>(std::move(rows->front()));
}

Result<std::vector<LocalFolderVisibleConvEntry>> DataBase::ListFolderConvRelationTailOnLock(Ctx ctx,
                                                                                            const std::string& folderId,
                                                                                            int32_t limit) {
  auto r = readingBesideWriter(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, EM(), Entry::TableName(), ScopeWhere(spaceOf(ctx), ScopeOf(folderId)),
                           Page{kTailOrder, limit > 0 ? int64_t(limit) : -1, 0});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "ListFolderConvRelationTail failed"));
  return rows;
}

// The folder as the scope names it, without the unread filter of "filter_unread".
Result<std::optional<LocalFolderVisibleConvEntry>> DataBase::FindFolderConvRelationOnLock(
    Ctx ctx, const std::string& folderId, const std::string& convId, int32_t convType) {
  auto r = readingBesideWriter(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, EM(), Entry::TableName(),
                           Where().And("space_id = ? AND folder_id = ? AND conv_id = ? AND conv_type = ?",
                                       {spaceOf(ctx), ScopeOf(folderId).folderId, convId, int64_t(convType)}),
                           Page{{}, 1, 0});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "FindFolderConvRelation failed"));
  if (rows->empty()) return std::optional<Entry>();
  return std::optional<Entry>(std::move(rows->front()));
}

Result<int32_t> DataBase::GetFolderConvUnreadCountOnLock(Ctx ctx, const std::string& folderId) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  return UnreadCountStep(*r, spaceOf(ctx), folderId);
}

// The unread total of the conversation list is the total of the folder "all".
Result<int32_t> DataBase::GetTotalUnreadMsgCountDB(Ctx ctx) { return GetFolderConvUnreadCountOnLock(ctx, kFolderAll); }
Result<int32_t> DataBase::GetTotalUnreadMsgCountNewerDB(Ctx ctx) {
  return GetFolderConvUnreadCountOnLock(ctx, kFolderAll);
}

// ---- entries: writes ------------------------------------------------------------------------

Error DataBase::UpsertFolderConvRelationOnLock(Ctx ctx, const LocalFolderVisibleConvEntry& entry) {
  auto row = StampEntry(entry, spaceOf(ctx), "UpsertFolderConvRelation");
  if (!row) return row.error();
  auto w = writing(ctx);
  if (!w) return NotOpen();
  return errs::WrapMsg(sqlite::Save(*w, EM(), Entry::TableName(), *row), "UpsertFolderConvRelation failed");
}

Result<size_t> DataBase::UpsertFolderConvRelationsOnLock(Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries) {
  auto written = WriteFolderMergeOnLock(ctx, entries, {});
  if (written.entries == 0 && written.entryError) return std::unexpected(written.entryError);
  return written.entries;
}

// One commit for the whole merge instead of one per entry and per paging state. A failing
// statement undoes only itself, so the rows before and after it stay; when the failure ended the
// whole transaction (a full disk, an I/O error) or the commit fails, every row is written again on
// its own, so no row is lost to another's failure.
db_interface::FolderMergeWritten DataBase::WriteFolderMergeOnLock(
    Ctx ctx, const std::vector<LocalFolderVisibleConvEntry>& entries, const std::vector<PageState>& states) {
  db_interface::FolderMergeWritten out;
  if (entries.empty() && states.empty()) return out;
  const std::string space = spaceOf(ctx);
  std::vector<LocalFolderVisibleConvEntry> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    if (auto row = StampEntry(entry, space, "UpsertFolderConvRelation")) rows.push_back(std::move(*row));
  }
  auto w = writing(ctx);
  if (!w) {
    out.entryError = NotOpen();
    if (!states.empty()) out.stateError = NotOpen();
    return out;
  }
  auto saveState = [](sqlite::Conn& c, const PageState& state) {
    return errs::WrapMsg(sqlite::Save(c, PageState::Meta(), PageState::TableName(), state),
                         "SaveFolderConvPageState failed");
  };
  Error err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    for (const auto& row : rows) {
      if (!sqlite::Save(c, EM(), Entry::TableName(), row)) {
        ++out.entries;
      } else if (!c.InTransaction()) {
        return errs::New("the transaction ended with a failed entry");
      }
    }
    for (const auto& state : states) {
      if (Error failed = saveState(c, state)) {
        if (!c.InTransaction()) return errs::New("the transaction ended with a failed paging state");
        out.stateError = std::move(failed);
      }
    }
    return nullptr;
  });
  if (!err) return out;
  out = {};
  Error last;
  for (const auto& row : rows) {
    if (Error one = sqlite::Save(*w, EM(), Entry::TableName(), row)) {
      last = std::move(one);
    } else {
      ++out.entries;
    }
  }
  if (out.entries == 0 && last) out.entryError = errs::WrapMsg(last, "UpsertFolderConvRelations failed");
  for (const auto& state : states) {
    if (Error failed = saveState(*w, state)) out.stateError = std::move(failed);
  }
  return out;
}

Error DataBase::DeleteFolderConvRelationOnLock(Ctx ctx, const std::string& folderId, const std::string& convId,
                                               int32_t convType) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::Delete(*w, Entry::TableName(),
                          Where().And("space_id = ? AND folder_id = ? AND conv_id = ? AND conv_type = ?",
                                      {spaceOf(ctx), folderId, convId, int64_t(convType)}));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteFolderConvRelation failed");
}

Error DataBase::DeleteFolderConvRelationsByConvOnLock(Ctx ctx, const std::string& convId, int32_t convType) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::Delete(*w, Entry::TableName(),
                          Where().And("space_id = ? AND conv_id = ? AND conv_type = ?",
                                      {spaceOf(ctx), convId, int64_t(convType)}));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteFolderConvRelationsByConv failed");
}

// One transaction: a failing save leaves the folder as it was instead of half replaced, and the
// whole folder costs one commit instead of one per entry.
Error DataBase::ReplaceFolderConvRelationsOnLock(Ctx ctx, const std::string& folderId,
                                                 const std::vector<LocalFolderVisibleConvEntry>& entries) {
  const std::string space = spaceOf(ctx);
  if (TrimSpace(space).empty())
    return errs::WrapMsg(errs::ErrArgs()->WithDetail("space missing"), "ReplaceFolderConvRelations failed");
  auto w = writing(ctx);
  if (!w) return NotOpen();
  bool inside = false;  // the error came from a statement of the replace, already named
  Error err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    inside = true;
    auto n = sqlite::Delete(c, Entry::TableName(), Where().And("space_id = ? AND folder_id = ?", {space, folderId}));
    if (!n) return errs::WrapMsg(n.error(), "ReplaceFolderConvRelations delete failed");
    for (const auto& entry : entries) {
      auto row = StampEntry(entry, space, "UpsertFolderConvRelation");
      Error err = row ? sqlite::Save(c, EM(), Entry::TableName(), *row) : row.error();
      if (err) return errs::WrapMsg(err, "ReplaceFolderConvRelations save failed");
    }
    inside = false;
    return nullptr;
  });
  // A transaction that could not begin or commit (a cancelled caller, a busy file) says so too.
  return inside ? err : errs::WrapMsg(err, "ReplaceFolderConvRelations failed");
}

// ---- conversations of a page ----------------------------------------------------------------

// One query for the keys of the call's space and one for the memos (which live in "main"), each
// cut only when the keys outgrow the statement's variable limit.
Result<std::vector<LocalConversation>> DataBase::GetConversationsByKeysOnLock(Ctx ctx,
                                                                              const std::vector<LocalConvKey>& keys) {
  std::vector<Values> others, memos;
  std::set<std::pair<std::string, int32_t>> seen;
  for (const auto& k : keys) {
    if (TrimSpace(k.ConvId).empty() || !seen.emplace(k.ConvId, k.ConvType).second) continue;
    (k.ConvType == kMemoConvType ? memos : others).push_back({k.ConvId, int64_t(k.ConvType)});
  }
  if (others.empty() && memos.empty()) return std::vector<LocalConversation>{};

  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Three variables per key: the pair, and its id again for the seek below.
  const size_t perQuery = std::max(1, (r->VariableLimit() - 1) / 3);
  std::vector<LocalConversation> out;
  auto read = [&](const std::string& space, const std::vector<Values>& pairs, std::string_view failure) -> Error {
    for (size_t at = 0; at < pairs.size(); at += perQuery) {
      std::vector<Values> chunk(pairs.begin() + at, pairs.begin() + std::min(pairs.size(), at + perQuery));
      std::vector<std::string> ids;
      for (const auto& pair : chunk) ids.push_back(std::get<std::string>(pair[0]));
      // The pair list alone lets the planner use only the space of the key and walk the whole
      // space; the ids beside it make every key a seek.
      auto where = Where()
                       .And("space_id = ?", {space})
                       .And(sqlite::InTexts("conv_id", ids))
                       .And(sqlite::RowIn({"conv_id", "conv_type"}, chunk));
      auto rows = sqlite::Find(*r, LocalConversation::Meta(), LocalConversation::TableName(), where);
      if (!rows) return errs::WrapMsg(rows.error(), failure);
      std::move(rows->begin(), rows->end(), std::back_inserter(out));
    }
    return nullptr;
  };
  if (auto err = read(spaceOf(ctx), others, "GetConversationsByKeys failed")) return std::unexpected(err);
  if (auto err = read(kMainSpace, memos, "GetConversationsByKeys memos failed")) return std::unexpected(err);
  return out;
}

}  // namespace pc::db
