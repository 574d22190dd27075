/*
 * Digs a JSON detail out of a message, from its notification element or else from its content, and
 * turns it into display text. Notifications pass through resolveI18nDisplay, with the detail's
 * text as the fallback for its translation key; announcements are trimmed and cut by code points.
 * A null message, a blank detail or JSON that can't be read ends in an empty result, not an error.
 */
#include "export/api_impl/msg/tips/notification_text.h"

#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_tips {
namespace {

constexpr int32_t kNotificationFloor = 1000;

struct NotificationDetail {
  std::string i18nText;
  std::string text;
  vymodel::ActionList actions;
  std::vector<vymodel::I18nAction> i18nActions;
  PC_JSONX_FIELDS(NotificationDetail, PC_JX(i18nText, jsonx::kOpt), PC_JX(text, jsonx::kOpt),
                  PC_JX(actions, jsonx::kOpt), PC_JX(i18nActions, jsonx::kOpt))
};

struct AnnouncementGroup {
  std::string notification;
  PC_JSONX_FIELDS(AnnouncementGroup, PC_JX(notification, jsonx::kOpt))
};

struct AnnouncementDetail {
  std::string content;
  bool contentHasMore = false;
  std::optional<AnnouncementGroup> group;
  PC_JSONX_FIELDS(AnnouncementDetail, PC_JX(content, jsonx::kOpt), PC_JX(contentHasMore, jsonx::kOpt),
                  PC_JX(group, jsonx::kOpt))
};

// The first `count` code points of `s`, and whether anything was left out.
std::pair<std::string, bool> cutCodePoints(std::string_view s, size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  for (size_t n = 0; i < s.size(); ++n) {
    // Tested before the next character is decoded, so a text of exactly count code points is not
    // reported as cut. With count 2, "ab" gives "ab" and false, "abc" gives "ab" and true.
    if (n == count) return {std::string(s.substr(0, i)), true};
    size_t len = 1;
    jsonx::utf8::Decode(p + i, s.size() - i, &len);
    i += len;
  }
  return {std::string(s), false};
}

std::string detailOfContent(std::string_view content) {
  if (text::IsBlank(content)) return {};
  sdk_struct::NotificationElem elem;
  // Read hands back an error, so a true condition means the content could not be read.
  if (jsonx::Read(content, elem)) return {};
  return elem.Detail;
}

}  // namespace

DisplayText notificationPreview(const sdk_struct::MsgStruct* msg) {
  if (!msg || msg->ContentType < kNotificationFloor) return {};
  std::string detail = msg->NotificationElem ? msg->NotificationElem->Detail : std::string();
  // The content is parsed only when the element has no usable detail.
  if (text::IsBlank(detail) && !msg->Content.empty()) detail = detailOfContent(msg->Content);
  if (text::IsBlank(detail)) return {};
  NotificationDetail d;
  if (jsonx::Read(detail, d)) return {};
  return resolveI18nDisplay(text::Trimmed(d.i18nText), text::Trimmed(d.text), d.i18nActions, d.actions.items);
}

std::string notificationDetailJSON(const sdk_struct::MsgStruct& msg) {
  if (msg.NotificationElem && !text::IsBlank(msg.NotificationElem->Detail)) return msg.NotificationElem->Detail;
  return detailOfContent(msg.Content);
}

AnnouncementText groupAnnouncementPreview(const sdk_struct::MsgStruct* msg) {
  if (!msg) return {};
  const std::string detail = notificationDetailJSON(*msg);
  if (text::IsBlank(detail)) return {};
  AnnouncementDetail d;
  if (jsonx::Read(detail, d)) return {};
  std::string body = text::Trimmed(d.content);
  // The group's notification stands in only when the content is blank after trimming.
  if (body.empty() && d.group) body = text::Trimmed(d.group->notification);
  if (body.empty()) return {};
  auto [cut, more] = cutCodePoints(body, kAnnouncementCodePoints);
  if (more) return {std::move(cut), true};
  // An uncut text can still report more, because the detail's own contentHasMore flag is passed
  // on.
  return {std::move(body), d.contentHasMore};
}

}  // namespace pc::api_impl::msg_tips
