// Messages whose sending is under way; at start-up the engine settles every row left here.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using Row = LocalSendingMessages;

}  // namespace

// A second insert of the same key fails: the engine never sends one message twice at once.
Error DataBase::InsertSendingMessage(Ctx ctx, const LocalSendingMessages& message) {
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "InsertSendingMessage failed");
  return errs::WrapMsg(sqlite::Insert(*w, Row::Meta(), Row::TableName(), message), "InsertSendingMessage failed");
}

// Both key values are required: an empty one would address rows it was never meant to.
Error DataBase::DeleteSendingMessage(Ctx ctx, const std::string& conversationId, const std::string& clientMsgId) {
  if (conversationId.empty() || clientMsgId.empty())
    return errs::WrapMsg(errs::ErrArgs()->WithDetail("conversation and client message id required"),
                         "DeleteSendingMessage failed");
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "DeleteSendingMessage failed");
  auto n = sqlite::Delete(*w, Row::TableName(),
                          sqlite::Where().And("conversation_id = ? AND client_msg_id = ?", {conversationId, clientMsgId}));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteSendingMessage failed");
}

Result<std::vector<LocalSendingMessages>> DataBase::GetAllSendingMessages(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::WrapMsg(NotOpen(), "GetAllSendingMessages failed"));
  auto rows = sqlite::Find(*r, Row::Meta(), Row::TableName(), {});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllSendingMessages failed"));
  return rows;
}

}  // namespace pc::db
