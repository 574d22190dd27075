#include "internal/conversation_msg/read_marking.h"
#include "pkg/constant/constant.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {

bool serverKeepsReadPosition(int32_t convType) {
  return convType == constant::SingleChatType || convType == constant::GroupChatType ||
         convType == constant::NotificationChatType || convType == constant::SharedBroadcastChatType;
}

// The server numbers server and display sequences independently, so the preview is compared with
// the read target on the display sequence it carries.
bool previewReadByMark(const model_struct::LocalConversation& row, int64_t readTarget, std::string_view loginUserID) {
  if (row.LastMessage.empty()) return false;
  sdk_struct::MsgStruct preview;
  if (jsonx::Read(row.LastMessage, preview)) return false;
  if (preview.SendID.empty() || preview.SendID == loginUserID) return false;
  return preview.UiSeq <= readTarget;
}

}  // namespace pc::conversation_msg
