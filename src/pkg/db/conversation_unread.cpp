// Unread state of the conversations table. Counts are never stored; they follow from the
// sequence columns.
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

}  // namespace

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
    auto r = reading(ctx);
    if (!r) return std::unexpected(NotOpen());
    auto err = r->Query(kSumUnreadBySpaceSql,
                        {int64_t(kMemoConvType), int64_t(kSelfCmdSync), kRecvOptNotCounted, kStatusNotCounted},
                        [&](const sqlite::Row& row) -> Error {
                          const int64_t unread = row.IsNull(1) ? 0 : row.Int(1);
                          std::string space = TrimSpace(row.Text(0));
                          if (unread <= 0 || space.empty()) return nullptr;
                          auto& total = sums[std::move(space)];
                          total = std::min(kUnreadCap, total + std::min(unread, kUnreadCap));
                          return nullptr;
                        });
    if (err) return std::unexpected(errs::WrapMsg(err, "SumCountableUnreadBySpace failed"));
  }
  std::map<std::string, int32_t> out;
  for (const auto& [space, total] : sums) out.emplace(space, static_cast<int32_t>(total));
  return out;
}

}  // namespace pc::db
