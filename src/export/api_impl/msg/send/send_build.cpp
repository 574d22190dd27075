/*
 * Builds the engine record for a host message about to be sent. The record is constructed first,
 * with the plain host-to-engine mapping supplied as a callback, and then the message's meta data
 * is written over it: time, id, routing, status, space and sender. The local extension, text and
 * mention list are applied last, from the host message.
 */
#include "export/api_impl/msg/send/send_build.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "export/api_impl/msg/map/msg_from_host.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/send_kinds.h"
#include "export/api_impl/msg/peer_read/read_fields.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/constant/constant.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_send {
namespace {

constexpr int32_t kStatusSending = 1;

}  // namespace

std::expected<sdk_struct::MsgStruct, errs::Error> buildSendMsgStruct(const ccontext::ContextPtr& ctx,
                                                                     core::CoreInstance* inst,
                                                                     const vymodel::Message* msg) {
  // A null argument, a missing user context and an absent conversation service all give the same
  // not-ready error.
  if (!inst || !msg || !inst->userCtx) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  auto rec = constructSendRecord(ctx, *conv, *msg, [inst, msg] { return vyMessageToMsgStruct(inst, msg); });
  if (!rec) return rec;
  applyVYMessageMeta(*rec, *inst, *msg, resolveRouting(inst, msg->convType, msg->convId));
  return rec;
}

void applyVYMessageMeta(sdk_struct::MsgStruct& rec, core::CoreInstance& inst, const vymodel::Message& msg,
                        const msg_map::Routing& routing) {
  // A host time of 1 or more is kept; 0 or a negative one becomes the server-adjusted present. The
  // clock is read once, so both times of the record agree.
  const int64_t time = msg.timestamp >= 1 ? msg.timestamp : timeutil::GetAdjustedNowUnixMilli();
  rec.CreateTime = time;
  rec.SendTime = time;
  // Without a host id the record keeps the one it was constructed with.
  if (!msg.msgId.empty()) rec.ClientMsgID = msg.msgId;
  rec.SendID = inst.loginUserID();
  rec.SessionType = msg_map::normalizeConvType(msg.convType);
  rec.Status = kStatusSending;
  rec.SpaceId = text::Trimmed(msg.spaceId);
  // The space must be settled here, since the face lookup and the bound context below both use it.
  if (rec.SpaceId.empty()) rec.SpaceId = ccontext::NotifySpaceOfG();
  rec.RecvID = routing.recvId;
  rec.GroupID = routing.groupId;
  if (rec.SessionType == constant::GroupChatType) {
    // The own group nickname first, then the name the message carries, then the own face of the space.
    const core::SelfSpaceFace face = core::lookupSelfSpaceMemberFace(inst, rec.SpaceId);
    // For example, a record nickname of two spaces trims to nothing, so a face nickname " A "
    // gives the fallback "A".
    std::string fallback = text::Trimmed(rec.SenderNickname);
    if (fallback.empty() && face.found) fallback = text::Trimmed(face.nickname);
    const std::string groupId = !rec.GroupID.empty() ? rec.GroupID : msg.convId;
    const auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), rec.SpaceId);
    // An empty answer leaves the record's nickname as it was.
    if (std::string name = group_relation::resolveSendSenderNickname(inst, ctx, rec.SessionType, groupId, fallback);
        !name.empty()) {
      rec.SenderNickname = std::move(name);
    }
    // Provider and key describe one avatar, so the face's pair is taken only when both are blank;
    // filling just one could join halves of two different avatars.
    if (text::IsBlank(rec.ProviderId) && text::IsBlank(rec.ObjectKey) && face.found) {
      rec.ProviderId = face.avatar.providerId;
      rec.ObjectKey = face.avatar.objectKey;
    }
  } else {
    // Outside groups no sender name or avatar travels with the record, even if construction filled
    // them in.
    rec.SenderNickname.clear();
    rec.ProviderId.clear();
    rec.ObjectKey.clear();
  }
  // The read fields travel in the local extension built from the host message.
  vymodel::Message stamped = msg;
  // Stamps a copy, because the caller's message is const, and must come before the extension is
  // built from that copy.
  peer_read::stampSendReadFields(&inst, stamped, rec.SessionType);
  applyVYMessageExFields(rec, stamped);
  applyVYMessageTextFields(rec, msg);
  applyVYMessageAtUserList(rec, msg);
}

// A message without a text element leaves the record's own text untouched.
void applyVYMessageTextFields(sdk_struct::MsgStruct& rec, const vymodel::Message& msg) {
  if (!msg.textElem) return;
  rec.TextElem = msg_map::engineTextElemOf(*msg.textElem);
}

void applyVYMessageAtUserList(sdk_struct::MsgStruct& rec, const vymodel::Message& msg) {
  auto list = msg_map::splitAtUserList(msg.atUserList);
  // An empty list leaves existing mentions alone, while a non-empty one replaces the user list and
  // keeps the element's other fields.
  if (list.empty()) return;
  if (!rec.AtTextElem) rec.AtTextElem.emplace();
  rec.AtTextElem->AtUserList = std::move(list);
}

}  // namespace pc::api_impl::msg_send
