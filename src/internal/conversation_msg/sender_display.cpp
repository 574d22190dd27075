/*
 * Fills in missing sender names and avatars, either for a batch of messages from a map of stored
 * conversations or for one stored row from values the caller hands over. Name and avatar are
 * judged separately in both, so a message with a name but no avatar gets only the avatar.
 */
#include "internal/conversation_msg/sender_display.h"

#include "pkg/constant/constant.h"
#include "pkg/utils/ids.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {

void fillC2CIncomingSenderDisplay(std::string_view ownID, const std::vector<sdk_struct::MsgStruct*>& messages,
                                  const std::map<std::string, model_struct::LocalConversation>& localMap) {
  if (messages.empty() || localMap.empty()) return;
  const std::string self = constant::TrimSpace(ownID);
  for (auto* msg : messages) {
    if (!msg || msg->SessionType != constant::SingleChatType) continue;
    const std::string sender = constant::TrimSpace(msg->SendID);
    // An empty own id excludes nobody: with self "u1" a message from "u1" is skipped, with self ""
    // it is not.
    if (sender.empty() || (!self.empty() && sender == self)) continue;
    const bool noName = constant::TrimSpace(msg->SenderNickname).empty();
    const bool noAvatar = model_struct::AvatarRefOf(msg->ProviderId, msg->ObjectKey).IsEmpty();
    if (!noName && !noAvatar) continue;
    auto it = localMap.find(utils::GetConversationIDByMsg(msg));
    if (it == localMap.end()) continue;
    const auto& row = it->second;
    if (std::string name = constant::TrimSpace(row.ShowName); noName && !name.empty()) msg->SenderNickname = name;
    if (auto avatar = model_struct::ParseAvatarJSON(row.Avatar); noAvatar && !avatar.IsEmpty()) {
      // Both parts are replaced together, so a leftover half is never paired with a half of the
      // conversation's avatar.
      msg->ProviderId = avatar.ProviderId;
      msg->ObjectKey = avatar.ObjectKey;
    }
  }
}

void fillSenderDisplayIfEmpty(model_struct::LocalChatLog* row, std::string_view nickname, std::string_view objectID,
                              std::string_view providerID, std::string_view objectKey) {
  if (!row) return;
  if (constant::TrimSpace(row->SenderNickname).empty()) {
    // Trimming only tests for a blank name here; the row gets the nickname with its spaces,
    // whereas the batch fill stores the trimmed name.
    if (std::string name = constant::TrimSpace(nickname); !name.empty()) row->SenderNickname = std::string(nickname);
  }
  model_struct::AvatarRef given{std::string(objectID), std::string(providerID), std::string(objectKey)};
  if (row->SenderAvatarRef().IsEmpty() && !given.IsEmpty()) row->SetSenderAvatarRef(given);
}

}  // namespace pc::conversation_msg
