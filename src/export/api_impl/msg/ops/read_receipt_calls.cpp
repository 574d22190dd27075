// The user's read receipts toward the server, and the platform's read list of one group message.
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_host/platform_post.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/msg/ops/call_frame.h"
#include "export/api_impl/msg/ops/group_read_list.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/ops/msg_ops_params.h"
#include "export/api_impl/auth/token_session/token_session.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_ops {
namespace {

constexpr const char* kGroupReadListPath = "/platform/space/msg/group_read_list";

// The user's own messages need no receipt.
bool skipOwnReadReceipt(const std::optional<vymodel::Message>& msg, const std::string& self) {
  // A null entry, a blank message id or the own-message flag settles it at once; otherwise the
  // sender decides. `self` must arrive trimmed, because the comparison trims the sender alone, and
  // an empty id on either side doesn't count as a match.
  if (!msg || text::IsBlank(msg->msgId) || msg->isSelf) return true;
  const std::string sender = text::Trimmed(msg->sender);
  return !self.empty() && !sender.empty() && sender == self;
}

// Sorts the messages by conversation first, so the engine gets one call per conversation rather
// than one per message. A conversation that fails doesn't stop the ones after it; the last error
// becomes the answer, even when other conversations were marked.
CallAnswer sendReadReceipts(const MsgCall& call) {
  auto p = decodeParams<MsgSendReadReceiptsParam>(call);
  if (!p) return std::unexpected(p.error());
  if (text::IsBlank(p->spaceId)) return std::unexpected(errcode::New(errcode::kArgs));
  const std::string self = text::Trimmed(call.inst.loginUserID());
  // Keyed by type and trimmed id, so " g1 " and "g1" of one type share a call.
  std::map<std::pair<int32_t, std::string>, std::vector<std::string>> byConversation;
  for (const auto& msg : p->msgs) {
    if (skipOwnReadReceipt(msg, self)) continue;
    // A non-zero type in the parameters overrides the message's own: with 101 in the call, a
    // message that says 100 is filed under 101.
    const int32_t convType = p->convType != 0 ? p->convType : msg->convType;
    std::string convId = text::Trimmed(msg->convId);
    if (convId.empty()) continue;
    byConversation[{convType, std::move(convId)}].push_back(msg->msgId);
  }
  // Nothing left to mark counts as success. It is answered before the engine is looked up, so such
  // a call can't fail on engineOf.
  if (byConversation.empty()) return std::string(kOkAnswer);
  auto conv = engineOf(call);
  if (!conv) return std::unexpected(conv.error());
  const auto ctx = guard::instCtx(&call.inst, call.tId);
  errs::Error last;
  for (const auto& [key, ids] : byConversation) {
    if (auto err = (*conv)->MarkMessagesAsReadByMsgID(ctx, key.first, key.second, ids)) {
      logCallError(call, "MsgSendReadReceipts", err);
      token_session::handleOmbrixTokenError(core_platform_host::hostOf(call.inst.shared_from_this()).get(), err);
      last = err;
    }
  }
  if (last) return std::unexpected(last);
  return std::string(kOkAnswer);
}

// The server sequence of the stored message; 0 when it has none or cannot be read.
int64_t localMessageSeq(const MsgCall& call, const vymodel::GroupMsgReadListParam& p) {
  auto conv = engine_runtime::conversationOf(call.inst);
  if (!conv) return 0;
  conversation_msg::ConversationArgs args;
  args.SpaceId = p.spaceId;
  args.ConvType = p.convType;
  args.ConvId = p.convId;
  args.ClientMsgIDList = {p.msgId};
  const auto found = conv->FindMessageList(guard::instCtx(&call.inst, call.tId), {args});
  // A single message id was asked for, so the first message of the first non-empty group is taken.
  // Its Seq may be 0 as well, which the caller treats like no match.
  for (const auto& group : found.FindResultItems) {
    if (!group.MessageList.empty()) return group.MessageList.front().Seq;
  }
  return 0;
}

// Fetches the read list from the platform, derives one peer-read mark from its counts, hands that
// mark to the engine and returns the edited list. The group id is required; a blank message id is
// still sent, but then no mark is applied.
CallAnswer groupReadList(const MsgCall& call) {
  auto p = decodeParams<vymodel::GroupMsgReadListParam>(call);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = text::Trimmed(p->convId);
  if (groupId.empty()) return std::unexpected(errcode::New(errcode::kArgs));
  const std::string msgId = text::Trimmed(p->msgId);
  nlohmann::json body = {{"groupId", groupId}, {"msgId", msgId}};
  // The sequence is an optional extra: a message with none in the local store goes out by its id
  // alone.
  if (const int64_t seq = localMessageSeq(call, *p); seq > 0) body["seq"] = seq;
  const auto ctx = guard::instCtx(&call.inst, call.tId);
  auto answered = core_platform_host::platformPostAuthJSON(ctx, call.inst.shared_from_this(), call.tId,
                                                           kGroupReadListPath, body);
  if (!answered) return std::unexpected(answered.error());
  nlohmann::json data = jsonx::ParseTree<nlohmann::json>(*answered);
  // The steps below need an object, so blank text, an array or a bare value ends here with the
  // argument error.
  if (text::IsBlank(*answered) || !data.is_object()) return std::unexpected(errcode::New(errcode::kArgs));
  omitAccountsFromGroupReadOut(data, call.inst.loginUserID());
  const int16_t mark = peerReadFromCounts(groupReadCounts(data));
  if (!msgId.empty()) {
    if (auto conv = engine_runtime::conversationOf(call.inst)) {
      // The engine raises the mark only upward and then reports it to the host; a failure here
      // costs the host nothing it asked for.
      (void)conv->ApplyPeerRead(ctx, p->convType, groupId, msgId, mark);
    }
  }
  // Invalid UTF-8 is replaced, since the default handler of dump would throw on it.
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void MsgSendReadReceipts(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgSendReadReceipts", CallSpace::kRequired, params, tId, std::move(cb), &sendReadReceipts);
}

void MsgGroupReadList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgGroupReadList", CallSpace::kRequired, params, tId, std::move(cb), &groupReadList);
}

}  // namespace pc::api_impl::msg_ops
