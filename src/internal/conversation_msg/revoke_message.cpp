// The signed-in user's revoke of a sent message, and the application of any revoke (the user's own,
// or one a notice brings) to the stored message and the host.
#include "compat/vymodel/group.h"
#include "compat/vymodel/group_role.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/timeutil/server_clock.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// A message sent a moment ago may not have its server sequence yet: the server numbers it in its
// answer's push, and the revoke names the message by that number.
constexpr int kRevokeSeqReads = 5;
// The pause follows every read that found no sequence, the last one included, so five reads of 2
// seconds each give up after about 10 seconds.
constexpr timer::Duration kRevokeSeqReadGap = std::chrono::seconds(2);

// Owner and admin count alike wherever a group role decides about a revoke.
bool isGroupManagerRole(int32_t role) { return role == vymodel::kRoleOwner || role == vymodel::kRoleAdmin; }

}  // namespace

// The key built from the caller's type and id, not the raw arguments, is used for all lookups that
// follow.
errs::Error Conversation::RevokeMessage(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                        const std::string& clientMsgID) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return revokeOneMessage(ctx, key.ConvType, key.ConvId, clientMsgID);
}

// Checks run on local data first, then the server is asked, and only after its consent does the
// local row change. A refusal by any check or by the server leaves the stored message as it was.
errs::Error Conversation::revokeOneMessage(const ccontext::ContextPtr& ctx, int32_t convType,
                                           const std::string& convId, const std::string& clientMsgID) {
  // Read before the wait, so a conversation that cannot be read fails at once instead of after the
  // retries.
  auto conv = dbGetConversationByKey(ctx, convType, convId);
  if (!conv) return conv.error();
  auto msg = waitForMessageSyncSeq(ctx, convType, convId, clientMsgID);
  if (!msg) return msg.error();
  if (msg->Status != constant::MsgStatusSendSuccess) return errs::New("only send success message can be revoked");
  const bool own = msg->SendID == loginUserID_;
  // In a single chat only the sender may revoke; in a group the owner and admins may also revoke
  // messages of others. For other conversation types neither check applies and the server's answer
  // decides.
  if (conv->ConvType == constant::SingleChatType && !own) {
    return errs::New("only send by yourself message can be revoked");
  }
  if (conv->ConvType == constant::GroupChatType && !own && !canForceRevokeOthersGroupMsg(&*conv)) {
    return errs::New("only group admin can revoke message");
  }
  // The request names the message by its sequence, which is why the wait for a nonzero one comes
  // first.
  if (auto err = revokeMessageFromServer(ctx, convType, convId, msg->Seq)) return err;

  // The tips are filled in by hand so that the user's own revoke takes the same path as one
  // brought by a notice.
  protocol::sdkws::RevokeMsgTips tips;
  tips.RevokerUserID = loginUserID_;
  tips.ClientMsgID = clientMsgID;
  // The server call returns only an error or none, so the revoke time is set here from the
  // adjusted clock.
  tips.RevokeTime = timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock_);
  tips.SesstionType = conv->ConvType;
  tips.TSeq = msg->Seq;
  tips.ConversationID = opaqueConvID(convType, convId);
  tips.IsAdminRevoke = false;
  // The server has revoked it: the local copy follows with the revoke notice at the latest, so a
  // local failure here (already logged) does not fail the call.
  (void)revokeMessage(ctx, convType, convId, tips, RevokeOrigin::User);
  return nullptr;
}

// Returns the stored message once it has a nonzero sequence. Each round reads the row, asks the
// syncer to sync this conversation, and pauses. Only a zero sequence is retried; a failed read
// ends the wait at once.
Result<LocalChatLog> Conversation::waitForMessageSyncSeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                                         const std::string& convId, const std::string& clientMsgID) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const std::string conversationID = opaqueConvID(convType, convId);
  for (int read = 0; read < kRevokeSeqReads; ++read) {
    auto msg = db_->GetMessage(ctx.get(), convType, convId, clientMsgID);
    if (!msg) return std::unexpected(msg.error());
    if (msg->Seq != 0) return msg;
    vylog::Info(ctx.get(), "Message seq is 0, waiting for retry",
                {"conversationID", conversationID, "clientMsgID", clientMsgID});
    // A post that fails is logged by the dispatch; the next read may still find the sequence.
    (void)common::DispatchIMSync(ctx, {conversationID}, msgSyncerCh_);
    // The pause is tied to the caller's context, and an error from it ends the wait with that
    // error.
    if (auto err = ctx->Sleep(kRevokeSeqReadGap, clock_)) return std::unexpected(err);
  }
  return std::unexpected(errs::New("message.seq is still 0 after maximum retries"));
}

// The role comes from the extension stored with the conversation, so no request is made. Without a
// row the answer is no.
bool Conversation::canForceRevokeOthersGroupMsg(const LocalConversation* row) const {
  if (!row) return false;
  return isGroupManagerRole(vymodel::RoleFromConvExt(loginUserID_, row->ExtProp));
}

// The space is the one bound to the context and not one read from the conversation, so the caller
// has to pass a context bound to the message's space.
errs::Error Conversation::revokeMessageFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                  const std::string& convId, int64_t seq) {
  api::RevokeMsgHTTPReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = convId;
  req.convType = convType;
  req.seq = seq;
  return api::RevokeMsg.Execute(ctx, req);
}

// False means the notice is to be refused, an error means the group's conversation could not be
// read. The checks that need no read come first; the conversation is read only when someone other
// than the sender revokes in a group.
Result<bool> Conversation::noticeRevokerEntitled(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId,
                                                 const protocol::sdkws::RevokeMsgTips& tips,
                                                 const LocalChatLog& stored) {
  if (convType != constant::SingleChatType && convType != constant::GroupChatType) return true;
  if (tips.IsAdminRevoke) return true;
  const std::string revoker = constant::TrimSpace(tips.RevokerUserID);
  // A blank revoker is excluded first, otherwise it would match a row whose sender is blank too.
  if (!revoker.empty() && revoker == constant::TrimSpace(stored.SendID)) return true;
  // In a single chat nobody but the sender is left to accept at this point.
  if (convType != constant::GroupChatType) return false;
  auto conv = dbGetConversationByKey(ctx, convType, convId);
  if (!conv) {
    vylog::Error(ctx.get(), "GetConversation failed", conv.error(), {"convId", convId});
    return std::unexpected(conv.error());
  }
  const vymodel::ParsedGroupRelation relation = vymodel::ParseGroupRelationFromConvExtProp(conv->ExtProp);
  if (!relation.found) {
    // Nothing here tells who runs the group: the server that sent the notice decided.
    vylog::Info(ctx.get(), "revoke notice applied without group relation",
                {"conversationID", opaqueConvID(convType, convId), "seq", tips.TSeq, "revoker", revoker});
    return true;
  }
  // With a known relation the owner or an admin passes, while an ordinary member revoking
  // another's message is refused.
  return isGroupManagerRole(vymodel::RoleFromRelation(relation.owner, relation.admins, revoker));
}

// Finds the row, checks the revoker when a notice asks for it, works out the role to report,
// writes the status, and tells the host last.
errs::Error Conversation::revokeMessage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                        const protocol::sdkws::RevokeMsgTips& tips, RevokeOrigin origin) {
  if (!db_) return ErrDatabaseNotReady();
  // The sequence alone locates the row here; the client message id in the tips is not used for it.
  auto stored = db_->GetMessageBySeq(ctx.get(), convType, convId, tips.TSeq);
  if (!stored) {
    vylog::Error(ctx.get(), "GetMessageBySeq failed", stored.error(), {"tips", tips.String()});
    return stored.error();
  }
  // A user's own revoke skips this check, as revokeOneMessage has made its checks and the server
  // has accepted it.
  if (origin == RevokeOrigin::Notice) {
    auto entitled = noticeRevokerEntitled(ctx, convType, convId, tips, *stored);
    if (!entitled) return entitled.error();
    if (!*entitled) {
      vylog::Warn(ctx.get(), "revoke notice refused: revoker not entitled", nullptr,
                  {"conversationID", opaqueConvID(convType, convId), "seq", tips.TSeq, "revoker", tips.RevokerUserID});
      // A refused notice counts as handled: the caller gets no error, and neither the row nor the
      // host sees a change.
      return nullptr;
    }
  }
  // Stays 0 unless a group's owner or admin revokes. A member taking back their own message, an
  // admin revoke and a single chat all report 0.
  int32_t revokerRole = 0;
  if (!tips.IsAdminRevoke && tips.SesstionType == constant::GroupChatType) {
    auto conv = dbGetConversationByKey(ctx, convType, convId);
    // Leaves before the status write, so a failed read here changes nothing.
    if (!conv) {
      vylog::Error(ctx.get(), "GetConversation failed", conv.error(), {"convId", convId});
      return conv.error();
    }
    const int32_t role = vymodel::RoleFromConvExt(tips.RevokerUserID, conv->ExtProp);
    if (isGroupManagerRole(role)) revokerRole = role;
  }
  if (auto err = applyRevokeStatus(ctx, convType, convId, &*stored, tips.RevokerUserID, tips.RevokeTime)) {
    vylog::Error(ctx.get(), "apply revoke status failed", err, {"tips", tips.String()});
    return err;
  }
  // The stored row is already updated, so a missing listener only means that nobody is told.
  auto listener = MsgListener();
  if (!listener) return nullptr;
  sdk_struct::MessageRevoked revoked;
  revoked.SpaceId = stored->SpaceId;
  revoked.RevokerID = tips.RevokerUserID;
  revoked.RevokerRole = revokerRole;
  // The message's id, sender and send time come from the stored row, while revoker, revoke time
  // and sequence come from the tips.
  revoked.ClientMsgID = stored->ClientMsgID;
  revoked.RevokeTime = tips.RevokeTime;
  revoked.SourceMessageSendTime = stored->SendTime;
  revoked.SourceMessageSendID = stored->SendID;
  revoked.SourceMessageSenderNickname = stored->SenderNickname;
  revoked.SessionType = tips.SesstionType;
  revoked.Seq = tips.TSeq;
  revoked.Ex = stored->Ex;
  revoked.IsAdminRevoke = tips.IsAdminRevoke;
  revoked.ConvType = convType;
  revoked.ConvId = convId;
  listener->OnNewRecvMessageRevoked(jsonx::Write(revoked));
  return nullptr;
}

}  // namespace pc::conversation_msg
