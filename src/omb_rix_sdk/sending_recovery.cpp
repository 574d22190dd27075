// Messages whose sending was still under way when the previous run ended stay "sending" for ever
// unless the next sign-in marks them failed. The walk runs on the sign-in's own task, after the
// database has its space and before any engine task exists; it never fails the sign-in.
#include "internal/conversation_msg/conversation.h"
#include "omb_rix_sdk/user_context.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {
namespace {

constexpr int32_t kMsgStatusSending = 1;
constexpr int32_t kMsgStatusSendFailed = 3;

}  // namespace

std::vector<UserContext::PendingUpdate> UserContext::checkSendingMessage(const ccontext::ContextPtr& ctx,
                                                                         db_interface::DataBase& db) {
  std::vector<PendingUpdate> pending;
  std::vector<model_struct::LocalSendingMessages> rows;
  if (auto all = db.GetAllSendingMessages(ctx.get())) {
    rows = std::move(*all);
  } else {
    vylog::Error(ctx.get(), "GetAllSendingMessages failed", all.error());
  }
  const std::string userID = info_->UserID();
  vylog::Info(ctx.get(), "startup sending list", {"userID", userID, "count", static_cast<int64_t>(rows.size())});
  for (const auto& row : rows) {
    vylog::Info(ctx.get(), "startup sending handle",
                {"userID", userID, "conversationID", row.ConversationID, "clientMsgID", row.ClientMsgID});
    if (auto err = handlerSendingMsg(ctx, db, row, &pending)) {
      vylog::Error(ctx.get(), "handlerSendingMsg failed", err,
                   {"message", "{ConversationID:" + row.ConversationID + " ClientMsgID:" + row.ClientMsgID + "}"});
    }
    // The row goes whatever happened: a row that cannot be handled now never can be.
    if (auto err = db.DeleteSendingMessage(ctx.get(), row.ConversationID, row.ClientMsgID)) {
      vylog::Error(ctx.get(), "DeleteSendingMessage failed", err,
                   {"conversationID", row.ConversationID, "clientMsgID", row.ClientMsgID});
    }
  }
  return pending;
}

errs::Error UserContext::handlerSendingMsg(const ccontext::ContextPtr& ctx, db_interface::DataBase& db,
                                           const model_struct::LocalSendingMessages& row,
                                           std::vector<PendingUpdate>* pending) {
  auto conv = db.GetConversationByUniqueId(ctx.get(), row.ConversationID);
  if (!conv) return conv.error();
  const std::string convId = conv->ConvId;
  const int32_t convType = conv->ConvType;
  auto msg = db.GetMessage(ctx.get(), convType, convId, row.ClientMsgID);
  if (!msg) return msg.error();
  if (msg->Status != kMsgStatusSending) return nullptr;

  model_struct::LocalChatLog update;
  update.ClientMsgID = row.ClientMsgID;
  update.Status = kMsgStatusSendFailed;
  if (auto err = db.UpdateMessage(ctx.get(), convType, convId, update)) return err;
  msg->Status = kMsgStatusSendFailed;

  auto latest = db.GetConversation(ctx.get(), convId, convType);
  if (!latest) return latest.error();
  if (!latest->LastMessage.empty()) {
    sdk_struct::MsgStruct preview;
    if (!jsonx::Read(latest->LastMessage, preview) && preview.ClientMsgID == row.ClientMsgID) {
      preview.Status = kMsgStatusSendFailed;
      latest->LastMessage = jsonx::Write(preview);
      if (auto err = db.UpdateConversation(ctx.get(), *latest)) return err;
      pending->push_back({row.ConversationID, *latest});
    }
  }
  api_impl::engine::LocalMsgFailedFn hook;
  {
    std::lock_guard lock(hooksMu_);
    hook = localMsgFailedFn_;
  }
  if (hook) hook(row.ConversationID, *msg);
  return nullptr;
}

}  // namespace pc::omb_rix_sdk
