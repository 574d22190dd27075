/*
 * Adds what a running instance knows (signed-in user, node, stored conversation row, routing
 * account) to the message mapping in msg_map, in both directions. Messages to the host pass
 * through msgStructToVYMessageWithRemind, messages from the host through vyMessageToMsgStruct. A
 * null instance is accepted: the user id is then empty and no conversation row is read.
 */
#include "export/api_impl/msg_send/instance_map.h"

#include "export/api_impl/guard/inst_ctx.h"
#include "export/api_impl/listener/slot_of_instance.h"
#include "export/api_impl/msg_map/msg_from_host.h"
#include "export/api_impl/msg_send/engine_conv.h"
#include "export/api_impl/startup/ids.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_send {

std::optional<msg_map::ConvRemindSnap> lookupLocalConvRemind(core::CoreInstance* inst, int32_t convType,
                                                             std::string_view convId) {
  if (!inst || !inst->userCtx || text::IsBlank(convId)) return std::nullopt;
  // The stored row is read only while the user is logged in; a failed step gives none, which the
  // mapping treats as receive option 0 and no show name.
  if (inst->getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return std::nullopt;
  auto conv = conversationOf(*inst);
  if (!conv) return std::nullopt;
  auto row = conv->GetLocalConversation(guard::instCtx(inst, ""), std::string(convId), convType);
  if (!row) return std::nullopt;
  return msg_map::ConvRemindSnap{row->RecvOpt, text::Trimmed(row->ShowName)};
}

std::optional<vymodel::Message> msgStructToVYMessageWithRemind(core::CoreInstance* inst, std::string_view nodeId,
                                                               int32_t convType, std::string_view convId,
                                                               const sdk_struct::MsgStruct* msg,
                                                               const msg_map::ConvRemindSnap* remind) {
  if (!msg) return std::nullopt;
  msg_map::HostMapInput in;
  in.nodeId = std::string(nodeId);
  in.loginUserId = inst ? inst->loginUserID() : std::string();
  // Id and type are settled here, ahead of the mapping, because the hiding check and the
  // conversation lookup below need them.
  in.convId = !convId.empty() ? std::string(convId) : msg_map::convIdFromMsgStruct(*msg, in.loginUserId);
  in.convType = convType != 0 ? convType : msg_map::normalizeConvType(msg->SessionType);
  // Checked before the lookup so that a hidden message costs no read of the conversation row.
  if (msg_map::hideMessageFromApp(msg, in.convType)) return std::nullopt;
  // A single message reads its conversation's remind inputs itself; pages hand one snapshot in.
  std::optional<msg_map::ConvRemindSnap> looked;
  if (!remind) {
    looked = lookupLocalConvRemind(inst, in.convType, in.convId);
    // Points into the local optional, which therefore has to live until the mapping call returns.
    if (looked) remind = &*looked;
  }
  in.remind = remind;
  return msg_map::msgStructToVYMessage(msg, in);
}

std::optional<vymodel::Message> ombrixMessageToVY(core::CoreInstance* inst, std::string_view json) {
  sdk_struct::MsgStruct msg;
  if (jsonx::Read(json, msg)) return std::nullopt;
  const std::string nodeId = inst ? inst->selectNodeId() : std::string();
  // Type 0 and an empty conversation id are derived from the message; the null snapshot triggers
  // the conversation lookup.
  return msgStructToVYMessageWithRemind(inst, nodeId, 0, "", &msg, nullptr);
}

msg_map::Routing resolveRouting(const core::CoreInstance* inst, int32_t convType, std::string_view convId) {
  return msg_map::resolveRouting(inst != nullptr, listener::accountIDForRouting(inst), convType, convId);
}

std::optional<sdk_struct::MsgStruct> vyMessageToMsgStruct(core::CoreInstance* inst, const vymodel::Message* msg) {
  if (!msg) return std::nullopt;
  msg_map::EngineMapInput in;
  in.loginUserId = inst ? inst->loginUserID() : std::string();
  in.hasInstance = inst != nullptr;
  in.routingAccountId = listener::accountIDForRouting(inst);
  in.nowMs = timeutil::GetAdjustedNowUnixMilli();
  // Hands over the generator rather than an id, so one is made only if the mapping calls it.
  in.newMsgId = &startup::newCompatMsgID;
  return msg_map::vyMessageToMsgStruct(msg, in);
}

}  // namespace pc::api_impl::msg_send
