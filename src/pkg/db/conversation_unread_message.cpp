// The per-conversation unread-message list. The record has store operations but its table is
// never made, so every statement fails on the missing table.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

using UnreadMessageRow = LocalConversationUnreadMessage;

}  // namespace

Error DataBase::BatchInsertConversationUnreadMessageList(Ctx ctx,
                                                        const std::vector<LocalConversationUnreadMessage>& list) {
  if (list.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "BatchInsertConversationUnreadMessageList failed");
  return errs::WrapMsg(sqlite::InsertRows(*w, UnreadMessageRow::Meta(), UnreadMessageRow::TableName(),
                                          std::span<const UnreadMessageRow>(list)),
                       "BatchInsertConversationUnreadMessageList failed");
}

// Answers the number of rows deleted; a failure counts as none deleted and is only logged.
int64_t DataBase::DeleteConversationUnreadMessageList(Ctx ctx, const std::string& convId, int64_t sendTime) {
  auto w = writing(ctx);
  if (!w) return 0;
  auto n = sqlite::Delete(*w, UnreadMessageRow::TableName(),
                          sqlite::Where().And("conversation_id = ? and send_time <= ?", {convId, sendTime}));
  if (!n) {
    vylog::Warn(ctx, "DeleteConversationUnreadMessageList failed", n.error());
    return 0;
  }
  return *n;
}

}  // namespace pc::db
