// An engine message as the host sees it. The inputs the instance gives (signed-in user, node) are
// passed in, so every caller maps the same way whether it holds an instance or not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/msg/tips/revoke_tips.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_map {

// The remind inputs of one conversation, read once for a page of messages.
struct ConvRemindSnap {
  int32_t recvOpt = 0;
  std::string showName;  // trimmed
};

struct HostMapInput {
  std::string nodeId;
  int32_t convType = 0;  // 0: derived from the message
  std::string convId;    // empty: derived from the message
  std::string loginUserId;
  const ConvRemindSnap* remind = nullptr;  // none: receive option 0 and no show name
  bool noticeSwitchOpen = true;            // the platform's notice switch of the selected space
  std::string senderName;                  // the sender's name as shown
  vymodel::AvatarRef senderAvatar;          // the sender's avatar as shown
  bool roleMarkShow = false;               // the sender carries the space's role mark
  int32_t groupRole = 0;                    // the sender's role in the group; 0 outside groups
  msg_tips::FriendRemarkFn friendRemark{};  // names another member's recall
};

// Steps other areas add after the folder shape (media-store paths, read fields, the received
// translation, the prompt), run before the remind fields.
using MessageSteps = std::function<void(vymodel::Message&, const sdk_struct::MsgStruct&)>;

// None for a missing or hidden message.
std::optional<vymodel::Message> msgStructToVYMessage(const sdk_struct::MsgStruct* msg, const HostMapInput& in,
                                                     const MessageSteps& steps = {});

// The element steps in their order: notice, tips, media and custom elements, folder shape.
void fillNoticeElem(vymodel::Message& out, const sdk_struct::MsgStruct& msg);
void fillTipsElem(vymodel::Message& out, const sdk_struct::MsgStruct& msg, std::string_view loginUserId,
                  const msg_tips::FriendRemarkFn& friendRemark);
void fillVYMessageElems(vymodel::Message& out, const sdk_struct::MsgStruct& msg);

// The text element the host sees: the display text in the user's language with its actions,
// translation fields, the mention list and one level of quoting (the quoted message without local
// paths of the sender's); none when the message has no text form.
std::optional<vymodel::TextElem> hostTextElemOf(const sdk_struct::MsgStruct& msg, bool receivedFromOthers = false);

// "isRemind" (switch open and a notifying receive option) and, for groups with a show name,
// "groupName".
void fillMessageRemindFieldsWith(vymodel::Message& out, const ConvRemindSnap* remind, bool noticeSwitchOpen = true);

}  // namespace pc::api_impl::msg_map
