/*
 * Builds the one-line preview of a conversation's newest message. A stored message is decoded from
 * JSON, then tried in order as a revoked message, as text, as a kind with its own label, and last
 * as a notification; the first form that gives a result wins. Elements missing from the message,
 * or lacking their main fields, are completed from its raw content. Whatever form is chosen, line
 * breaks are flattened at the end.
 */
#include "export/api_impl/conv/item/conv_preview.h"

#include "export/api_impl/conv/item/conv_custom.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_preview_text.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/tips/i18n_display.h"
#include "export/api_impl/msg/tips/notification_text.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {
namespace {

namespace ct = sdk_struct::content_type;

constexpr int32_t kGroupAnnouncement = 1519;

struct TextContent {
  std::string text;
  std::string i18nText;
  std::vector<vymodel::I18nAction> i18nActions;
  PC_JSONX_FIELDS(TextContent, PC_JX(text, jsonx::kOpt), PC_JX(i18nText, jsonx::kOpt), PC_JX(i18nActions, jsonx::kOpt))
};

// The message's own text: its text element, else a plain text content, each in the user's language.
std::string textBody(const sdk_struct::MsgStruct& msg) {
  // The text element is used whatever the content type is. Only when it is missing or blank is the
  // content decoded, and then only for plain text messages.
  if (msg.TextElem) {
    const auto& t = *msg.TextElem;
    std::string shown = msg_tips::resolveI18nDisplay(t.I18nText, t.Text, t.I18nActions, t.Actions).text;
    if (!text::IsBlank(shown)) return shown;
  }
  if (msg.ContentType == ct::Text && !text::IsBlank(msg.Content)) {
    TextContent c;
    // Content that does not decode gives no text, so the caller goes on to the other preview
    // forms.
    if (jsonx::Read(msg.Content, c)) return {};
    return msg_tips::resolveI18nDisplay(c.i18nText, c.text, c.i18nActions, {}).text;
  }
  return {};
}

// Algorithm shared by the three element readers: keep a usable element, else fill its blank fields
// from the content.
template <class Elem, class Usable, class Fill>
std::optional<Elem> elemFromLastMsg(const Elem* own, std::string_view content, Usable usable, Fill fill) {
  // A usable element is copied without decoding the content. An unusable one is still returned
  // when the content is blank or does not decode, so the result is none only when the message had
  // no element either.
  if (own && usable(*own)) return *own;
  if (text::IsBlank(content)) return own ? std::optional<Elem>(*own) : std::nullopt;
  Elem fromContent;
  if (jsonx::Read(content, fromContent)) return own ? std::optional<Elem>(*own) : std::nullopt;
  if (!own) return fromContent;
  // The message's own values win; the content only fills the gaps that the given fill function
  // covers.
  Elem merged = *own;
  fill(merged, fromContent);
  return merged;
}

void fillBlank(std::string& into, const std::string& from) {
  if (text::IsBlank(into)) into = from;
}

std::string fileText(const sdk_struct::MsgStruct& msg) {
  const auto file = fileElemFromLastMsg(msg);
  const auto type = msg_ex::resolveVYMessageElemType(msg);
  // Folders share the file content type and are told apart by the resolved element type. They have
  // a preview of their own, which gets null when there is no file element.
  if (type && *type == msg_ex::kElemFolder) return msg_ex::folderMsgPreviewText(file ? &*file : nullptr);
  // The name follows the label directly, so any blank between them has to come from the
  // translation; without a file element the label stands alone.
  std::string out = i18n::T("msg_preview_file");
  if (file) out += text::Trimmed(file->FileName);
  return out;
}

// The text for the message's kind; "" for kinds without a preview form of their own.
std::string kindText(const sdk_struct::MsgStruct& msg) {
  switch (msg.ContentType) {
    case ct::Picture:
      return i18n::T("msg_preview_img");
    case ct::Sound:
      return i18n::T("msg_preview_sound");
    case ct::Video:
      return i18n::T("msg_preview_video");
    case ct::File:
      return fileText(msg);
    case ct::AtText:
      return msg.AtTextElem ? msg.AtTextElem->Text : std::string();
    case ct::Location: {
      const auto loc = locationElemFromLastMsg(msg);
      const std::string title = loc ? text::Trimmed(loc->Title) : std::string();
      // Trimming removes the blank a translation may leave around an empty title.
      return text::Trimmed(i18n::T("msg_prev_loc_n", {"title", title}));
    }
    case ct::Custom: {
      const auto custom = customElemFromLastMsg(msg);
      return customMsgPreviewText(custom ? &*custom : nullptr);
    }
    case kGroupAnnouncement:
      return groupNoticePreviewText(msg_tips::groupAnnouncementPreview(&msg).text);
    // The empty result sends the message on to the notification preview.
    default:
      return {};
  }
}

std::string previewOf(const sdk_struct::MsgStruct& msg, const LatestMsgPreviewInput& in) {
  // Revocation is tested first, because a revoked message that still carries its text would
  // otherwise show it.
  if (auto tips = msg_tips::revokeNotificationTips(&msg, in.loginUserId, in.friendRemark); tips.revoked) {
    return tips.text;
  }
  // In a group the name belongs to the member who sent the message; elsewhere the conversation's
  // show name serves as the sender's.
  const std::string_view senderName = in.convType == kConvGroup ? in.groupSenderName : in.showName;
  if (std::string body = textBody(msg); !text::IsBlank(body)) {
    return applyConvListSenderPrefix(body, &msg, in.loginUserId, in.convType, senderName);
  }
  if (std::string kind = kindText(msg); !kind.empty()) {
    return applyConvListSenderPrefix(kind, &msg, in.loginUserId, in.convType, senderName);
  }
  // Notification text is shown without a sender prefix.
  return msg_tips::notificationPreview(&msg).text;
}

}  // namespace

std::string latestMsgPreviewText(const sdk_struct::MsgStruct* msg, const LatestMsgPreviewInput& in) {
  if (!msg) return {};
  // Flattening here covers all branches at once, including names and revoke tips.
  return flattenLastMsgPreviewNewlines(previewOf(*msg, in));
}

std::optional<sdk_struct::MsgStruct> readStoredLatestMsg(std::string_view json) {
  if (text::IsBlank(json)) return std::nullopt;
  sdk_struct::MsgStruct msg;
  // A failed decode drops the message entirely, so no partly filled one is previewed.
  if (jsonx::Read(json, msg)) return std::nullopt;
  return msg;
}

std::optional<sdk_struct::CustomElem> customElemFromLastMsg(const sdk_struct::MsgStruct& msg) {
  return elemFromLastMsg<sdk_struct::CustomElem>(
      (msg.CustomElem ? &*msg.CustomElem : nullptr), msg.Content,
      [](const sdk_struct::CustomElem& e) { return !text::IsBlank(e.Data) || !text::IsBlank(e.Description); },
      [](sdk_struct::CustomElem& into, const sdk_struct::CustomElem& from) {
        fillBlank(into.Data, from.Data);
        fillBlank(into.Description, from.Description);
        fillBlank(into.Extension, from.Extension);
      });
}

std::optional<sdk_struct::FileElem> fileElemFromLastMsg(const sdk_struct::MsgStruct& msg) {
  return elemFromLastMsg<sdk_struct::FileElem>(
      (msg.FileElem ? &*msg.FileElem : nullptr), msg.Content, [](const sdk_struct::FileElem& e) { return !text::IsBlank(e.FileName); },
      [](sdk_struct::FileElem& into, const sdk_struct::FileElem& from) {
        fillBlank(into.FileName, from.FileName);
        // A size of 0 counts as unset. An own element with a blank name and size 10, merged with
        // content naming "a.txt" with size 20, gives "a.txt" and 10.
        if (into.FileSize == 0) into.FileSize = from.FileSize;
      });
}

std::optional<sdk_struct::LocationElem> locationElemFromLastMsg(const sdk_struct::MsgStruct& msg) {
  return elemFromLastMsg<sdk_struct::LocationElem>(
      (msg.LocationElem ? &*msg.LocationElem : nullptr), msg.Content,
      [](const sdk_struct::LocationElem& e) { return !text::IsBlank(e.Title) || !text::IsBlank(e.Description); },
      [](sdk_struct::LocationElem& into, const sdk_struct::LocationElem& from) {
        fillBlank(into.Title, from.Title);
        fillBlank(into.Description, from.Description);
      });
}

std::string groupNoticePreviewText(std::string_view announcement) {
  const std::string body = text::Trimmed(announcement);
  const std::string label = text::Trimmed(i18n::T("grp_notice"));
  if (body.empty()) return label;
  // A label equal to its own key counts as untranslated and is left out. Otherwise label "Notice"
  // and body " Hi " give "Notice: Hi".
  if (label.empty() || label == "grp_notice") return body;
  return label + ": " + body;
}

}  // namespace pc::api_impl::conv_item
