// A conversation without a latest-message preview gets one from its newest shown stored message.
#include "internal/conversation_msg/conversation.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

// Posts a latest-message update for a conversation whose stored preview is blank or could not be
// read, and leaves the change itself to the handler of the event queue. It does nothing when a
// preview is present, or when no stored message can be found or read.
void Conversation::EnsureLatestMessagePreviewFromLocalLog(const ccontext::ContextPtr& ctx, int32_t convType,
                                                          const std::string& convId) {
  auto stored = dbGetConversationByKey(ctx, convType, convId);
  if (stored && !constant::TrimSpace(stored->LastMessage).empty()) return;
  auto latest = LatestActiveMsgStructByConv(ctx, convType, convId);
  if (!latest || !*latest) return;
  LocalConversation row;
  row.ConvType = convType;
  row.ConvId = convId;
  row.LastMessage = jsonx::Write(**latest);
  row.LastMsgSendTime = (*latest)->SendTime;
  // Copied from the stored row so that the posted one carries its current display fields and
  // settings; without a stored row they keep their defaults.
  if (stored) {
    row.SpaceId = stored->SpaceId;
    row.ShowName = stored->ShowName;
    row.Avatar = stored->Avatar;
    row.RecvOpt = stored->RecvOpt;
    row.IsPinned = stored->IsPinned;
    row.HideTime = stored->HideTime;
  }
  if (auto err = common::DispatchUpdateConversation(ctx, opaqueConvID(convType, convId), ConvActLatestMsg, row,
                                                    conversationEventQueue_)) {
    vylog::Warn(ctx.get(), "EnsureLatestMessagePreviewFromLocalLog post failed", err, {"convId", convId});
  }
}

}  // namespace pc::conversation_msg
