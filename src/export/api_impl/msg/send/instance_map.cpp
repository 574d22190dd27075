/*
 * Maps messages between the engine's record and the host's form on behalf of one instance. Toward
 * the host, pushed JSON is parsed and joins the path of records already in memory: the user,
 * remind inputs, notice switch and sender details are gathered into one input, and msg_map applies
 * its rules to it, with the installed seam steps passed along as a callback. Toward the engine, a
 * smaller input is gathered the same way. Both directions accept a null instance and then work
 * with an empty user id.
 */
#include "export/api_impl/msg/send/instance_map.h"

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/msg/map/msg_from_host.h"
#include "export/api_impl/msg/map/remind.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/send/map_seams.h"
#include "export/api_impl/core/startup/ids.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_send {

// Each check guards the next: the engine is asked for its conversations only once the user context
// exists and the login status is Logged. The id is tested for blankness but looked up exactly as
// given, without trimming.
std::optional<msg_map::ConvRemindSnap> lookupLocalConvRemind(core::CoreInstance* inst, int32_t convType,
                                                             std::string_view convId) {
  if (!inst || !inst->userCtx || text::IsBlank(convId)) return std::nullopt;
  if (inst->getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return std::nullopt;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return std::nullopt;
  auto row = conv->GetLocalConversation(guard::instCtx(inst, ""), std::string(convId), convType);
  if (!row) return std::nullopt;
  return msg_map::ConvRemindSnap{row->RecvOpt, text::Trimmed(row->ShowName)};
}

// An empty page returns before the instance is touched, so it costs no store read.
std::optional<msg_map::ConvRemindSnap> orderListRemind(core::CoreInstance* inst, int32_t convType,
                                                       std::string_view convId, size_t count) {
  if (count < 1) return std::nullopt;
  return lookupLocalConvRemind(inst, convType, convId);
}

// The key is asked for first, so a platform without one is answered as open without loading the
// member setting. A setting that could not be loaded is passed on as none, and msg_map decides.
bool noticeSwitchOpenForMessage(core::CoreInstance* inst, const MapSeams& seams) {
  const std::string field = seams.noticeSwitchSettingField ? seams.noticeSwitchSettingField() : std::string();
  if (field.empty()) return true;
  const std::optional<nlohmann::json> setting =
      seams.uiSpaceMemberSetting ? seams.uiSpaceMemberSetting(inst) : std::nullopt;
  return msg_map::noticeSwitchOpen(setting, field);
}

std::optional<vymodel::Message> msgStructToVYMessageWithRemind(core::CoreInstance* inst, std::string_view nodeId,
                                                               int32_t convType, std::string_view convId,
                                                               const sdk_struct::MsgStruct* msg,
                                                               const msg_map::ConvRemindSnap* remind) {
  if (!msg) return std::nullopt;
  msg_map::HostMapInput in;
  in.nodeId = std::string(nodeId);
  in.loginUserId = inst ? inst->loginUserID() : std::string();
  // Needs loginUserId, set just above, since the id derived from the message depends on who is
  // signed in.
  in.convId = !convId.empty() ? std::string(convId) : msg_map::convIdFromMsgStruct(*msg, in.loginUserId);
  in.convType = convType != 0 ? convType : msg_map::normalizeConvType(msg->SessionType);
  // Hidden messages leave here, before the conversation row is read and before the sender profiles
  // learn anything from them.
  if (msg_map::hideMessageFromApp(msg, in.convType)) return std::nullopt;
  // Holding this pointer keeps one set of steps alive and unchanged for the whole mapping, even if
  // another thread installs a step meanwhile; the callback at the end refers into it.
  const std::shared_ptr<const MapSeams> seams = mapSeams();

  // A single message reads its conversation's remind inputs itself, once per received batch;
  // pages hand one snapshot in.
  msg_map::RemindBatch* batch = msg_map::currentRemindBatch();
  // Declared outside the block because remind may point into it and is still used by the mapping
  // call at the end.
  std::optional<msg_map::ConvRemindSnap> looked;
  if (!remind) {
    // An installed reader replaces the stored-row lookup entirely: when it answers none, the row
    // is not tried as well.
    const auto read = [&]() -> std::optional<msg_map::ConvRemindSnap> {
      if (seams->readConvRemind) return seams->readConvRemind(inst, in.convType, in.convId);
      return lookupLocalConvRemind(inst, in.convType, in.convId);
    };
    // The caller's snapshot wins, then the batch's, then a read for this message alone. If that
    // read gives none, remind stays null and the mapping goes on without it.
    if (batch) {
      remind = batch->snap(in.convType, in.convId, read);
    } else if ((looked = read())) {
      remind = &*looked;
    }
  }
  in.remind = remind;
  const auto readSwitch = [&] { return noticeSwitchOpenForMessage(inst, *seams); };
  in.noticeSwitchOpen = batch ? batch->noticeSwitch(readSwitch) : readSwitch();
  // The sender profiles learn from the message before its sender is named.
  conv_sender::observeConvSenderFromMsg(inst, in.convType, in.convId, msg);
  in.senderName = conv_sender::resolveConvSenderDisplayName(inst, in.loginUserId, in.convType, in.convId, msg);
  in.senderAvatar = conv_sender::resolveConvSenderAvatar(inst, in.loginUserId, in.convType, in.convId, msg);
  in.roleMarkShow = inst && core::hasShowMark(*inst, msg->SendID);
  in.groupRole = conv_sender::resolveConvSenderGroupRole(inst, in.convType, in.convId, msg->SendID);
  in.friendRemark = [inst](std::string_view accountId) { return conv_events::localFriendRemark(inst, accountId); };

  const MapSeams& s = *seams;
  // The steps share one output message and run in the listed order, so a later step sees what an
  // earlier one wrote. Steps not installed are skipped, because calling an empty std::function
  // throws.
  return msg_map::msgStructToVYMessage(msg, in, [&s, inst](vymodel::Message& out, const sdk_struct::MsgStruct& m) {
    for (const MessageStep* step : {&s.fillMissingLocalPathsFromCAS, &s.fillReadFields,
                                    &s.fillRecvTranslateFromLocalEx, &s.fillPromptFromLocalEx}) {
      if (*step) (*step)(inst, out, m);
    }
  });
}

std::optional<vymodel::Message> ombrixMessageToVY(core::CoreInstance* inst, std::string_view json) {
  sdk_struct::MsgStruct msg;
  // Read returns an error value, so a true result means the JSON could not be read.
  if (jsonx::Read(json, msg)) return std::nullopt;
  const std::string nodeId = inst ? inst->selectNodeId() : std::string();
  // Type 0, the empty id and the null snapshot make the mapper derive all three itself.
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
  // Passed as a function, so an id is made only if the mapping calls for one.
  in.newMsgId = &startup::newCompatMsgID;
  return msg_map::vyMessageToMsgStruct(msg, in);
}

}  // namespace pc::api_impl::msg_send
