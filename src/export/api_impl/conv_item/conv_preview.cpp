/*
 * Builds the preview of a latest message in a fixed order: revoked messages give "", the message's
 * own text wins over the form for its content type, the sender prefix is added, and newlines are
 * flattened last. readStoredLatestMsg can supply the message from its stored JSON.
 */
#include "export/api_impl/conv_item/conv_preview.h"

#include <nlohmann/json.hpp>

#include "export/api_impl/conv_item/conv_keys.h"
#include "export/api_impl/conv_item/conv_preview_text.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {
namespace {

namespace ct = sdk_struct::content_type;

bool revoked(const sdk_struct::MsgStruct& msg) { return msg.Status == 6 || msg.Status == 7; }

// The plain text a text content carries as {"text": ...}; "" when it is not such an object.
std::string textOfContent(std::string_view content) {
  // Parsing with exceptions off turns broken text into a non-object, so it ends as "" like `[1]`
  // or `{"text":5}`; `{"text":"hi"}` gives "hi".
  auto doc = nlohmann::json::parse(content, nullptr, false);
  if (!doc.is_object()) return {};
  auto it = doc.find("text");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The message's own text: its text element, else the text of a plain text content.
std::string textBody(const sdk_struct::MsgStruct& msg) {
  // The text element counts for any content type: a picture that carries the text "hi" previews as
  // "hi", not as the picture placeholder.
  if (msg.TextElem && !text::IsBlank(msg.TextElem->Text)) return msg.TextElem->Text;
  if (msg.ContentType == ct::Text && !text::IsBlank(msg.Content)) return textOfContent(msg.Content);
  return {};
}

// The text for the message's kind; "" for kinds without a preview form here.
std::string kindText(const sdk_struct::MsgStruct& msg) {
  switch (msg.ContentType) {
    case ct::Picture:
      return i18n::T("msg_preview_img");
    case ct::Sound:
      return i18n::T("msg_preview_sound");
    case ct::Video:
      return i18n::T("msg_preview_video");
    case ct::File: {
      std::string out = i18n::T("msg_preview_file");
      if (msg.FileElem) out += text::Trimmed(msg.FileElem->FileName);
      return out;
    }
    case ct::AtText:
      return msg.AtTextElem ? msg.AtTextElem->Text : std::string();
    case ct::Location: {
      const std::string title = msg.LocationElem ? text::Trimmed(msg.LocationElem->Title) : std::string();
      // Without a title the phrase is filled with "", and the trim removes blanks this may leave
      // at its ends.
      return text::Trimmed(i18n::T("msg_prev_loc_n", {"title", title}));
    }
    default:
      return {};
  }
}

std::string previewOf(const sdk_struct::MsgStruct& msg, const LatestMsgPreviewInput& in) {
  if (revoked(msg)) return {};
  const std::string_view senderName = in.convType == kConvGroup ? in.groupSenderName : in.showName;
  if (std::string body = textBody(msg); !text::IsBlank(body)) {
    return applyConvListSenderPrefix(body, &msg, in.loginUserId, in.convType, senderName);
  }
  std::string kind = kindText(msg);
  // Stops before the prefix is applied, so a kind without a form cannot preview as a bare sender
  // name.
  if (kind.empty()) return {};
  return applyConvListSenderPrefix(kind, &msg, in.loginUserId, in.convType, senderName);
}

}  // namespace

std::string latestMsgPreviewText(const sdk_struct::MsgStruct* msg, const LatestMsgPreviewInput& in) {
  if (!msg) return {};
  return flattenLastMsgPreviewNewlines(previewOf(*msg, in));
}

std::optional<sdk_struct::MsgStruct> readStoredLatestMsg(std::string_view json) {
  if (text::IsBlank(json)) return std::nullopt;
  sdk_struct::MsgStruct msg;
  // Read's result is true on failure; the possibly half-filled message is then dropped.
  if (jsonx::Read(json, msg)) return std::nullopt;
  return msg;
}

}  // namespace pc::api_impl::conv_item
