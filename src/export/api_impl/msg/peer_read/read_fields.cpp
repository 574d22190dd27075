/*
 * Derives a message's read fields from its type, its direction and its stored marks. Both the
 * mapping of engine messages and the stamping of outgoing ones first ask whether the message takes
 * part in receipts, as a peer mark is set just for those that do.
 */
#include "export/api_impl/msg/peer_read/read_fields.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "export/api_impl/grp/relation/group_controls.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::peer_read {
namespace {

constexpr int32_t kElemNotification = 10;
constexpr int32_t kElemGroupAnnouncement = 11;
constexpr int32_t kElemNoReceipt90 = 90;

}  // namespace

bool computeNeedReadReceipt(core::CoreInstance* inst, int32_t convType, std::string_view convId, int32_t elemType) {
  // Tested before the conversation type, so a notification answers no even in a single chat and
  // costs no store read.
  if (elemType == kElemNotification || elemType == kElemGroupAnnouncement || elemType == kElemNoReceipt90) {
    return false;
  }
  if (convType == kConvSingle) return true;
  if (convType != kConvGroup) return false;
  std::optional<nlohmann::json> setting;
  if (inst) setting = group_relation::loadLocalGroupRelationSetting(*inst, ccontext::Context::Background(), convId);
  return group_relation::groupNeedReadReceipt(setting.value_or(nlohmann::json::object()));
}

int16_t messagePeerRead(const sdk_struct::MsgStruct& msg) {
  // A local mark of 0 counts as none, which gives the carried mark its turn.
  if (auto local = msg_ex::parseVYLocalExFromMessage(&msg); local && local->peerRead != 0) return local->peerRead;
  if (auto carried = msg_ex::parseVYMessageExData(msg.Ex)) return carried->peerRead;
  return 0;
}

void fillReadFields(core::CoreInstance* inst, vymodel::Message& out, const sdk_struct::MsgStruct& msg) {
  // `out` must already hold its convType, convId, elemType and isSelf, since they are read here.
  out.needReadReceipt = computeNeedReadReceipt(inst, out.convType, out.convId, out.elemType);
  out.peerRead = 0;
  if (out.isSelf) {
    out.selfRead = kSelfReadRead;
    if (!out.needReadReceipt) return;
    const int16_t stored = messagePeerRead(msg);
    out.peerRead = stored != 0 ? stored : kPeerReadNobody;
    return;
  }
  out.selfRead = kSelfReadUnread;
  if (auto local = msg_ex::parseVYLocalExFromMessage(&msg); local && local->selfRead != 0) {
    out.selfRead = local->selfRead;
  }
}

void stampSendReadFields(core::CoreInstance* inst, vymodel::Message& msg, int32_t convType) {
  msg.needReadReceipt = computeNeedReadReceipt(inst, convType, msg.convId, msg.elemType);
  msg.selfRead = kSelfReadRead;
  // A peer mark that is already set is kept.
  if (msg.needReadReceipt && msg.peerRead == 0) msg.peerRead = kPeerReadNobody;
}

}  // namespace pc::api_impl::peer_read
