/*
 * Turns a message's JSON content into the element of its content type, and its
 * attached-information text into an element as well. Both entry points end in the same routine,
 * which decodes the content, then the attached information, and empties the content last. A
 * content error is returned to the caller, while an attached-information error goes to the log.
 */
#include "pkg/converter/converter.h"
#include "pkg/utils/wrap.h"
#include "vylog/vylog.h"

namespace pc::converter {

namespace {

namespace ct = sdk_struct::content_type;

// A fresh element is attached whatever happens, holding what could be read.
template <class T>
errs::Error DecodeElem(const std::string& content, jsonx::Box<T>& slot) {
  // Must come before the read, which writes into the element; it also drops any element attached
  // earlier.
  slot.emplace();
  return jsonx::Read(content, *slot);
}

errs::Error DecodeContent(sdk_struct::MsgStruct& m, const std::string& c) {
  switch (m.ContentType) {
    case ct::Text: return DecodeElem(c, m.TextElem);
    case ct::Picture: return DecodeElem(c, m.PictureElem);
    case ct::Sound: return DecodeElem(c, m.SoundElem);
    case ct::Video: return DecodeElem(c, m.VideoElem);
    case ct::File: return DecodeElem(c, m.FileElem);
    case ct::AtText: return DecodeElem(c, m.AtTextElem);
    case ct::Merger: return DecodeElem(c, m.MergeElem);
    case ct::Card: return DecodeElem(c, m.CardElem);
    case ct::Location: return DecodeElem(c, m.LocationElem);
    case ct::Custom:
    case ct::CustomMsgNotTriggerConversation:
    case ct::CustomMsgOnlineOnly: return DecodeElem(c, m.CustomElem);
    case ct::Typing: return DecodeElem(c, m.TypingElem);
    case ct::Face: return DecodeElem(c, m.FaceElem);
    case ct::AdvancedText: return DecodeElem(c, m.AdvancedTextElem);
    case ct::MarkdownText: return DecodeElem(c, m.MarkdownTextElem);
    // A content type without a case of its own is read as a notification, so a new type needs a
    // case here to reach its own element.
    default: return DecodeElem(c, m.NotificationElem);
  }
}

}  // namespace

errs::Error PopulateMsgStructByContentType(sdk_struct::MsgStruct& msg, Ctx ctx) {
  // The text is moved out first, so the reference passed on does not point into the record being
  // changed.
  const std::string content = std::move(msg.Content);
  return PopulateMsgStructFromContent(msg, content, ctx);
}

errs::Error PopulateMsgStructFromContent(sdk_struct::MsgStruct& msg, const std::string& content, Ctx ctx) {
  errs::Error err = DecodeContent(msg, content);

  // Attached even when the text is empty or "null", so a populated record converted back to a row
  // stores an object instead of "null".
  msg.AttachedInfoElem.emplace();
  if (!msg.AttachedInfo.empty() && msg.AttachedInfo != "null") {
    if (auto aerr = jsonx::Read(msg.AttachedInfo, *msg.AttachedInfoElem)) {
      vylog::Warn(ctx, "JsonStringToStruct error", utils::Wrap(aerr, "json Unmarshal failed"),
                  {"localMessage.AttachedInfo", msg.AttachedInfo});
    }
  }

  msg.Content.clear();
  return err ? utils::Wrap(err, "json Unmarshal failed") : nullptr;
}

}  // namespace pc::converter
