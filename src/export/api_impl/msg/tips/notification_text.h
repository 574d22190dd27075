// What notifications and group announcements say: the notification's display text with its links,
// and the announcement's text cut to 200 characters.
#pragma once

#include <string>

#include "export/api_impl/msg/tips/i18n_display.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_tips {

inline constexpr size_t kAnnouncementCodePoints = 200;

// Content types of 1000 and above only; empty for others and for an unreadable detail.
DisplayText notificationPreview(const sdk_struct::MsgStruct* msg);
// The notification element's detail (untrimmed) when not blank, else the detail of a content that
// reads as a notification element; "" otherwise.
std::string notificationDetailJSON(const sdk_struct::MsgStruct& msg);

struct AnnouncementText {
  std::string text;
  bool hasMore = false;
};
// "content", else "group"."notification", trimmed; over 200 code points: the first 200 and more.
AnnouncementText groupAnnouncementPreview(const sdk_struct::MsgStruct* msg);

}  // namespace pc::api_impl::msg_tips
