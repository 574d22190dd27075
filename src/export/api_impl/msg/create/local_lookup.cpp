/*
 * Finds one stored message through the engine and converts it to host form. The lookup checks its
 * inputs, asks for a single id in a single conversation and passes the engine's answer to the
 * conversion, which tells a missing message from one hidden from the host.
 */
#include "export/api_impl/msg/create/local_lookup.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_create {

std::expected<std::optional<vymodel::Message>, errs::Error> lookedUpMessage(
    core::CoreInstance* inst, const conversation_msg::FindMessageListCallback& found, const std::string& nodeId,
    int32_t convType, const std::string& convId) {
  // Both levels are checked, since a result group may be present with no messages in it; either
  // way the message counts as gone.
  if (found.FindResultItems.empty() || found.FindResultItems.front().MessageList.empty()) {
    return std::unexpected(errcode::New(errcode::kMsgGone));
  }
  const auto& group = found.FindResultItems.front();
  auto host = msg_send::msgStructToVYMessageWithRemind(inst, text::Trimmed(nodeId), convType, convId,
                                                       &group.MessageList.front(), nullptr);
  // The message is stored but has no host form. This is an empty success, not an error, and
  // callers must test for it before using the value.
  if (!host) return std::optional<vymodel::Message>();
  // A space set by the conversion takes precedence over the group's.
  if (host->spaceId.empty()) host->spaceId = text::Trimmed(group.SpaceId);
  return host;
}

std::expected<std::optional<vymodel::Message>, errs::Error> lookupLocalMessage(core::CoreInstance* inst,
                                                                              const std::string& nodeId,
                                                                              int32_t convType,
                                                                              const std::string& convId,
                                                                              const std::string& msgId) {
  // Readiness is tested before the arguments, so a call with bad arguments and no instance answers
  // kCoreNotReady.
  if (!inst || !inst->userCtx) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  if (text::IsBlank(convId) || msgId.empty()) return std::unexpected(errcode::New(errcode::kArgs));
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  conversation_msg::ConversationArgs args;
  args.SpaceId = ccontext::NotifySpaceOfG();
  args.ConvType = convType;
  args.ConvId = convId;
  // One conversation with one id is asked for, which is why the first message of the first group
  // is enough.
  args.ClientMsgIDList = {msgId};
  const auto found = conv->FindMessageList(guard::instCtx(inst, ""), {args});
  return lookedUpMessage(inst, found, nodeId, convType, convId);
}

}  // namespace pc::api_impl::msg_create
