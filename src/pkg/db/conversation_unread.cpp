// Unread state of the conversations table. Counts are never stored; they follow from the
// sequence columns. The per-space sums are asked for after every change the host sees, so the
// write connection keeps them in a temporary table of its own, moved by temporary triggers in the
// same statement (and transaction) as each conversation row: a sum costs a few rows, not a scan of
// every conversation under the store lock. Nothing of it reaches the file.
#include <limits>

#include "pkg/db/conversation_support.h"

namespace pc::db {

using namespace conv;

namespace {

constexpr int64_t kUnreadCap = std::numeric_limits<int32_t>::max();

// One row's count is capped before the sum, so neither the subtraction nor SUM can overflow.
constexpr const char* kSumUnreadBySpaceSql =
    "SELECT space_id, SUM(unread) AS unread FROM (\n"
    "\tSELECT space_id,\n"
    "\t\tCASE\n"
    "\t\t\tWHEN conv_type IN (?, ?) THEN 0\n"
    "\t\t\tWHEN recv_opt >= ? THEN 0\n"
    "\t\t\tWHEN last_msg_send_time <= 0 THEN 0\n"
    "\t\t\tWHEN hide_time > last_msg_send_time THEN 0\n"
    "\t\t\tWHEN status = ? THEN 0\n"
    "\t\t\tWHEN max_ui_seq > MAX(read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq)\n"
    "\t\t\t\tTHEN MIN(max_ui_seq - MAX(read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq), 2147483647)\n"
    "\t\t\tWHEN mark_unread != 0 THEN 1\n"
    "\t\t\tELSE 0\n"
    "\t\tEND AS unread\n"
    "\tFROM local_conversations_v2\n"
    ")\n"
    "GROUP BY space_id";

constexpr int64_t kRecvOptNotCounted = 2;
constexpr int64_t kStatusNotCounted = 3;

// One row's count, as the statement above counts it, for the row named by `r` ("NEW" or "OLD").
std::string rowUnreadSql(std::string_view r) {
  const std::string p = std::string(r) + ".";
  const std::string seen = "MAX(" + p + "read_ui_seq, " + p + "self_clear_ui_seq, " + p + "join_ui_seq, " + p +
                           "sys_clear_ui_seq)";
  return "(CASE WHEN " + p + "conv_type IN (" + std::to_string(kMemoConvType) + ", " + std::to_string(kSelfCmdSync) +
         ") THEN 0 WHEN " + p + "recv_opt >= " + std::to_string(kRecvOptNotCounted) + " THEN 0 WHEN " + p +
         "last_msg_send_time <= 0 THEN 0 WHEN " + p + "hide_time > " + p + "last_msg_send_time THEN 0 WHEN " + p +
         "status = " + std::to_string(kStatusNotCounted) + " THEN 0 WHEN " + p + "max_ui_seq > " + seen +
         " THEN MIN(" + p + "max_ui_seq - " + seen + ", 2147483647) WHEN " + p +
         "mark_unread != 0 THEN 1 ELSE 0 END)";
}

constexpr const char* kTally = "pc_space_unread_tally";

// A row leaves its space's sum before it changes and joins the (new) space's sum after; rows that
// count nothing move nothing. Recursive triggers make the rows a REPLACE removes leave too.
std::string unreadTallySchemaSql() {
  const std::string oldUnread = rowUnreadSql("OLD");
  const std::string newUnread = rowUnreadSql("NEW");
  const std::string add = std::string("INSERT INTO ") + kTally + "(space_id, unread) VALUES (NEW.space_id, " +
                          newUnread + ") ON CONFLICT(space_id) DO UPDATE SET unread = unread + excluded.unread; ";
  const std::string remove = std::string("UPDATE ") + kTally + " SET unread = unread - " + oldUnread +
                             " WHERE space_id = OLD.space_id; ";
  const std::string whenNew = " WHEN NEW.space_id IS NOT NULL AND " + newUnread + " > 0 BEGIN ";
  const std::string whenOld = " WHEN OLD.space_id IS NOT NULL AND " + oldUnread + " > 0 BEGIN ";
  const std::string on = std::string(" ON ") + LocalConversation::TableName();
  return std::string("PRAGMA recursive_triggers = ON;\n") + "CREATE TEMP TABLE IF NOT EXISTS " + kTally +
         " (space_id TEXT NOT NULL PRIMARY KEY, unread INTEGER NOT NULL);\n" +
         "CREATE TEMP TRIGGER IF NOT EXISTS pc_unread_tally_insert AFTER INSERT" + on + whenNew + add + "END;\n" +
         "CREATE TEMP TRIGGER IF NOT EXISTS pc_unread_tally_delete AFTER DELETE" + on + whenOld + remove + "END;\n" +
         "CREATE TEMP TRIGGER IF NOT EXISTS pc_unread_tally_update_old AFTER UPDATE" + on + whenOld + remove +
         "END;\n" + "CREATE TEMP TRIGGER IF NOT EXISTS pc_unread_tally_update_new AFTER UPDATE" + on + whenNew + add +
         "END;\n";
}

sqlite::Values sumArgs() {
  return {int64_t(kMemoConvType), int64_t(kSelfCmdSync), kRecvOptNotCounted, kStatusNotCounted};
}

Result<int64_t> dataVersion(sqlite::Conn& c) {
  int64_t version = 0;
  auto err = c.Query("PRAGMA data_version", {}, [&](const sqlite::Row& row) -> Error {
    version = row.Int(0);
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return version;
}

}  // namespace

// The version is read before the sums are made from the whole table: a write by another
// connection in between shows as a new version next time and the sums are made again.
Error DataBase::syncUnreadTally(sqlite::Conn& c) {
  auto version = dataVersion(c);
  if (!version) return version.error();
  if (unreadTallyVersion_ == *version) return nullptr;
  unreadTallyVersion_.reset();
  if (auto err = c.ExecScript(unreadTallySchemaSql())) return err;
  auto err = sqlite::InTransaction(c, [&](sqlite::Conn& tx) -> Error {
    if (auto e = tx.Exec(std::string("DELETE FROM ") + kTally)) return e;
    return tx.Exec(std::string("INSERT INTO ") + kTally + "(space_id, unread) SELECT space_id, unread FROM (" +
                       kSumUnreadBySpaceSql +
                       ") WHERE space_id IS NOT NULL ON CONFLICT(space_id) DO UPDATE SET unread = unread + "
                       "excluded.unread",
                   sumArgs());
  });
  if (err) return err;
  unreadTallyVersion_ = *version;
  return nullptr;
}

Result<std::vector<std::string>> DataBase::FindAllUnreadConversationConversationID(Ctx ctx) {
  auto rows = GetAllConversations(ctx);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  for (const auto& row : *rows)
    if (row.UnreadNum() > 0) ids.push_back(conversationIDOf(row));
  return ids;
}

// Spaces whose ids differ only by surrounding blanks share one entry; every total stays within
// [0, 2147483647].
Result<std::map<std::string, int32_t>> DataBase::SumCountableUnreadBySpace(Ctx ctx) {
  std::map<std::string, int64_t> sums;
  {
    // The sums live on the write connection; no write runs while the store lock is shared.
    auto w = readingWriteConnection(ctx);
    if (!w) return std::unexpected(NotOpen());
    auto err = syncUnreadTally(*w);
    if (!err) {
      err = w->Query(std::string("SELECT space_id, unread FROM ") + kTally, {}, [&](const sqlite::Row& row) -> Error {
        const int64_t unread = row.IsNull(1) ? 0 : row.Int(1);
        std::string space = TrimSpace(row.Text(0));
        if (unread <= 0 || space.empty()) return nullptr;
        auto& total = sums[std::move(space)];
        total = std::min(kUnreadCap, total + std::min(unread, kUnreadCap));
        return nullptr;
      });
    }
    if (err) {
      unreadTallyVersion_.reset();
      return std::unexpected(errs::WrapMsg(err, "SumCountableUnreadBySpace failed"));
    }
  }
  std::map<std::string, int32_t> out;
  for (const auto& [space, total] : sums) out.emplace(space, static_cast<int32_t>(total));
  return out;
}

}  // namespace pc::db
