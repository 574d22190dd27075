// An engine message as the host sees it. The inputs the instance gives (signed-in user, node) are
// passed in, so every caller maps the same way whether it holds an instance or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compat/vymodel/message.h"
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
};

// None for a missing or hidden message.
std::optional<vymodel::Message> msgStructToVYMessage(const sdk_struct::MsgStruct* msg, const HostMapInput& in);

// The text element the host sees: plain text and actions, translation fields, the mention list and
// one level of quoting; none when the message has no text form.
std::optional<vymodel::TextElem> hostTextElemOf(const sdk_struct::MsgStruct& msg);

// "isRemind" (notifying receive option) and, for groups with a show name, "groupName".
void fillMessageRemindFieldsWith(vymodel::Message& out, const ConvRemindSnap* remind);

}  // namespace pc::api_impl::msg_map
