/*
 * Picks the element that matches a message's content type and writes it as JSON for storage.
 * Picture, sound, video and file elements are first copied and stripped of local paths, and of a
 * UUID once the matching object id is set; the other types are written unchanged.
 */
#include "pkg/msgcontent/msgcontent.h"

#include <optional>

namespace pc::msgcontent {

namespace {

namespace ct = sdk_struct::content_type;

// A missing element gives the JSON word "null" here, while the media functions below give an empty
// string.
template <class T>
std::string ElemJSON(const jsonx::Box<T>& elem) {
  return elem ? jsonx::Write(*elem) : std::string("null");
}

// Without an ObjectId the UUID is kept, as the entry would otherwise lose both identifiers.
void StripPictureBase(std::optional<sdk_struct::PictureBaseInfo>& base) {
  if (base && !base->ObjectId.empty()) base->UUID.clear();
}

std::string PictureForStorage(const jsonx::Box<sdk_struct::PictureElem>& elem) {
  if (!elem) return "";
  // The edits go to a copy, so the caller's message keeps its path and UUIDs.
  sdk_struct::PictureElem copy = *elem;
  copy.SourcePath.clear();
  StripPictureBase(copy.SourcePicture);
  StripPictureBase(copy.BigPicture);
  StripPictureBase(copy.SnapshotPicture);
  return jsonx::Write(copy);
}

std::string SoundForStorage(const jsonx::Box<sdk_struct::SoundElem>& elem) {
  if (!elem) return "";
  sdk_struct::SoundElem copy = *elem;
  copy.SoundPath.clear();
  if (!copy.ObjectId.empty()) copy.UUID.clear();
  return jsonx::Write(copy);
}

std::string VideoForStorage(const jsonx::Box<sdk_struct::VideoElem>& elem) {
  if (!elem) return "";
  sdk_struct::VideoElem copy = *elem;
  copy.VideoPath.clear();
  copy.SnapshotPath.clear();
  // Video and cover are judged separately: with only VideoObjectId set, VideoUUID is cleared and
  // SnapshotUUID stays.
  if (!copy.VideoObjectId.empty()) copy.VideoUUID.clear();
  if (!copy.CoverObjectId.empty()) copy.SnapshotUUID.clear();
  return jsonx::Write(copy);
}

std::string FileForStorage(const jsonx::Box<sdk_struct::FileElem>& elem) {
  if (!elem) return "";
  sdk_struct::FileElem copy = *elem;
  copy.FilePath.clear();
  if (!copy.ObjectId.empty()) copy.UUID.clear();
  return jsonx::Write(copy);
}

}  // namespace

std::string MediaElemJSONForStorage(const sdk_struct::MsgStruct* msg) {
  if (!msg) return "";
  switch (msg->ContentType) {
    case ct::Text: return ElemJSON(msg->TextElem);
    case ct::Picture: return PictureForStorage(msg->PictureElem);
    case ct::Sound: return SoundForStorage(msg->SoundElem);
    case ct::Video: return VideoForStorage(msg->VideoElem);
    case ct::File: return FileForStorage(msg->FileElem);
    case ct::AtText: return ElemJSON(msg->AtTextElem);
    case ct::Merger: return ElemJSON(msg->MergeElem);
    case ct::Card: return ElemJSON(msg->CardElem);
    case ct::Location: return ElemJSON(msg->LocationElem);
    case ct::Custom:
    case ct::CustomMsgNotTriggerConversation:
    case ct::CustomMsgOnlineOnly: return ElemJSON(msg->CustomElem);
    case ct::Face: return ElemJSON(msg->FaceElem);
    case ct::AdvancedText: return ElemJSON(msg->AdvancedTextElem);
    case ct::MarkdownText: return ElemJSON(msg->MarkdownTextElem);
    // A content type without its own case also lands here, and gives "null" when the message has
    // no NotificationElem.
    default: return ElemJSON(msg->NotificationElem);  // typing (113) included
  }
}

}  // namespace pc::msgcontent
