/*
 * Builds an engine record by switching on the host message's elemType. Each media builder first
 * checks that its element is there and can go either by a local path or by uploaded object ids,
 * then copies the trimmed fields into the engine's input struct and calls the matching
 * constructor. Images take an extra step: the constructor gets empty picture descriptions, which
 * applyPictureObjectIDs fills afterwards. The extension fields are a separate step on a finished
 * record, and they gather the object ids from the message, not from the record.
 */
#include "export/api_impl/msg/send/send_kinds.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "internal/conversation_msg/create_message.h"
#include "pkg/platformobject/platformobject.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_send {
namespace {

constexpr int16_t kKindText = 1;
constexpr int16_t kKindLocation = 7;
constexpr int16_t kKindTextVariant = 31;
constexpr std::string_view kDefaultPictureType = "image/jpeg";

using Built = std::expected<sdk_struct::MsgStruct, errs::Error>;

Built missingInput() { return std::unexpected(errcode::New(errcode::kArgs)); }

bool uploaded(std::string_view objectId) { return platformobject::IsUploadedObjectID(objectId); }

// A forwarded image needs every variant it carries uploaded; at least one must be there.
bool imageGoesByIds(const vymodel::ImageElem& elem) {
  // Stays false when the element has no variant at all. An uploaded original with a thumbnail that
  // is not uploaded also gives false, because one missing upload rules out sending by ids.
  bool any = false;
  for (const auto* image : {&elem.originImage, &elem.largeImage, &elem.thumbImage}) {
    if (!*image) continue;
    if (!uploaded((*image)->objectId)) return false;
    any = true;
  }
  return any;
}

std::string imageSourcePath(const vymodel::ImageElem& elem) {
  // The large image is looked at only when there is no original; the thumbnail's path is the last
  // resort.
  const auto& main = elem.originImage ? elem.originImage : elem.largeImage;
  std::string path = main ? main->path : std::string();
  if (path.empty() && elem.thumbImage) path = elem.thumbImage->path;
  return path;
}

// The video's type as given, else the extension of its file, lower-cased.
std::string videoTypeOf(const vymodel::VideoElem& elem, std::string_view videoPath) {
  // Only the extension is lower-cased: a given "MP4" stays "MP4", while a file ending in MP4
  // yields the lower-case form.
  if (std::string given = text::Trimmed(elem.videoType); !given.empty()) return given;
  return text::ToLowerAscii(conversation_msg::fileExtensionOf(videoPath));
}

Built imageRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                  const vymodel::Message& msg) {
  if (!msg.imageElem) return missingInput();
  const std::string path = imageSourcePath(*msg.imageElem);
  // Ids matter only without a path; with one, variants that are not uploaded are accepted.
  if (path.empty() && !imageGoesByIds(*msg.imageElem)) return missingInput();
  auto rec = conv.CreateImageMessageByURL(ctx, path, {}, {}, {});
  if (!rec) return rec;
  // The element is created when the constructor left none, so the filling step has a picture to
  // write to.
  applyPictureObjectIDs(rec->PictureElem ? *rec->PictureElem : rec->PictureElem.emplace(), *msg.imageElem);
  return rec;
}

Built soundRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                  const vymodel::Message& msg) {
  if (!msg.soundElem) return missingInput();
  const vymodel::SoundElem& in = *msg.soundElem;
  if (in.path.empty() && !uploaded(in.objectId)) return missingInput();
  sdk_struct::SoundBaseInfo sound;
  sound.ObjectId = text::Trimmed(in.objectId);
  sound.ProviderId = text::Trimmed(in.providerId);
  sound.OriginMd5 = text::Trimmed(in.originMd5);
  sound.SoundPath = in.path;
  sound.DataSize = in.dataSize;
  sound.Duration = in.duration;
  return conv.CreateSoundMessageByURL(ctx, sound);
}

Built videoRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                  const vymodel::Message& msg) {
  if (!msg.videoElem) return missingInput();
  const vymodel::VideoElem& in = *msg.videoElem;
  const std::string videoPath = text::Trimmed(in.videoPath);
  // The cover is optional: an uploaded video with a blank cover id passes, but a cover id that is
  // present and not uploaded makes the message need a local path.
  const bool goesByIds = uploaded(in.videoObjectId) && (text::IsBlank(in.coverObjectId) || uploaded(in.coverObjectId));
  if (videoPath.empty() && !goesByIds) return missingInput();
  sdk_struct::VideoBaseInfo video;
  video.VideoPath = videoPath;
  video.VideoObjectId = text::Trimmed(in.videoObjectId);
  video.CoverObjectId = text::Trimmed(in.coverObjectId);
  video.VideoProviderId = text::Trimmed(in.videoProviderId);
  video.CoverProviderId = text::Trimmed(in.coverProviderId);
  video.CoverObjectKey = text::Trimmed(in.coverObjectKey);
  video.VideoOriginMd5 = text::Trimmed(in.videoOriginMd5);
  video.CoverOriginMd5 = text::Trimmed(in.coverOriginMd5);
  video.VideoType = videoTypeOf(in, videoPath);
  video.VideoSize = in.videoSize;
  video.Duration = in.duration;
  video.SnapshotPath = text::Trimmed(in.snapshotPath);
  video.SnapshotSize = in.snapshotSize;
  video.SnapshotWidth = static_cast<int32_t>(in.snapshotWidth);
  video.SnapshotHeight = static_cast<int32_t>(in.snapshotHeight);
  return conv.CreateVideoMessageByURL(ctx, video);
}

// Files and folders: the engine sends a folder as a file (its kind travels in the extension).
template <class Elem>
Built fileShapedRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                       const Elem& in, std::string path) {
  if (path.empty() && !uploaded(in.objectId)) return missingInput();
  sdk_struct::FileBaseInfo file;
  file.ObjectId = text::Trimmed(in.objectId);
  file.ProviderId = text::Trimmed(in.providerId);
  file.OriginMd5 = text::Trimmed(in.originMd5);
  // The host's name wins. With no name, it is taken from the path; with neither, it stays empty,
  // which happens only for a file sent by id.
  file.FileName = !in.fileName.empty() || path.empty() ? in.fileName : msg_files::fileProfile(path).name;
  file.FileSize = in.fileSize;
  // Moved last, because the name above is still derived from the path.
  file.FilePath = std::move(path);
  return conv.CreateFileMessageByURL(ctx, file);
}

Built fileRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                 const vymodel::Message& msg) {
  if (!msg.fileElem) return missingInput();
  return fileShapedRecord(ctx, conv, *msg.fileElem, msg_files::resolveMessageFilePath(msg, 0));
}

Built folderRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                   const vymodel::Message& msg) {
  if (!msg.folderElem) return missingInput();
  // A folder picked by the host names it in `path` only; a stored one in `localPath` as well.
  std::string path = msg_files::resolveMessageFilePath(msg, 0);
  if (path.empty()) path = msg_ex::sanitizeLocalPath(msg.folderElem->path);
  return fileShapedRecord(ctx, conv, *msg.folderElem, std::move(path));
}

Built locationRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                     const vymodel::Message& msg) {
  if (!msg.locationElem) return missingInput();
  const vymodel::LocationElem& in = *msg.locationElem;
  return conv.CreateLocationMessage(ctx, in.title, in.desc, in.longitude, in.latitude);
}

// One picture description from one host variant.
void fillPicture(std::optional<sdk_struct::PictureBaseInfo>& slot, const std::optional<vymodel::Image>& image,
                 std::string_view elemMd5, const std::string& type) {
  // An absent variant leaves the slot as it was and does not create an empty description.
  if (!image) return;
  // The constructor was handed empty descriptions: they count as missing ones.
  if (!slot) slot.emplace();
  // This first part only fills gaps, so values the constructor already set survive for a picture
  // that is not uploaded.
  if (slot->Width == 0) slot->Width = static_cast<int32_t>(image->width);
  if (slot->Height == 0) slot->Height = static_cast<int32_t>(image->height);
  if (slot->Type.empty()) slot->Type = type;
  const std::string objectId = text::Trimmed(image->objectId);
  // Past this point the picture goes by its object id; before it, the constructor's UUID and Url
  // stay in place.
  if (!uploaded(objectId)) return;
  slot->ObjectId = objectId;
  slot->ProviderId = text::Trimmed(image->providerId);
  slot->ObjectKey = text::Trimmed(image->objectKey);
  // The variant's own md5 comes first, the element-level one is the fallback.
  slot->OriginMd5 = text::Trimmed(!image->originMd5.empty() ? std::string_view(image->originMd5) : elemMd5);
  // The object id now identifies the picture, so no UUID or Url from the constructor may remain
  // beside it.
  slot->UUID.clear();
  slot->Url.clear();
  // For an uploaded picture the host's positive values override: a slot width of 800 becomes 1024
  // when the host says 1024, and stays 800 when the host says 0.
  if (image->size > 0) slot->Size = image->size;
  if (image->width > 0) slot->Width = static_cast<int32_t>(image->width);
  if (image->height > 0) slot->Height = static_cast<int32_t>(image->height);
}

}  // namespace

Built constructSendRecord(const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv,
                          const vymodel::Message& msg,
                          const std::function<std::optional<sdk_struct::MsgStruct>()>& generic) {
  // Kinds with a case here never call `generic`, so its mapping costs nothing for them.
  switch (msg.elemType) {
    case kKindText:
    case kKindTextVariant:
      // Unlike the other kinds, a missing text element is no error: it makes an empty text
      // message.
      return conv.CreateTextMessage(ctx, msg.textElem ? msg.textElem->text : std::string());
    case msg_ex::kElemImage:
      return imageRecord(ctx, conv, msg);
    case msg_ex::kElemSound:
      return soundRecord(ctx, conv, msg);
    case msg_ex::kElemVideo:
      return videoRecord(ctx, conv, msg);
    case msg_ex::kElemFile:
      return fileRecord(ctx, conv, msg);
    case kKindLocation:
      return locationRecord(ctx, conv, msg);
    case msg_ex::kElemFolder:
      return folderRecord(ctx, conv, msg);
    default:
      break;
  }
  // An empty std::function would throw when called, so it is tested first and counts as a kind
  // that cannot be mapped.
  auto mapped = generic ? generic() : std::nullopt;
  if (!mapped) return missingInput();
  return std::move(*mapped);
}

void applyPictureObjectIDs(sdk_struct::PictureElem& picture, const vymodel::ImageElem& elem) {
  // Copied before the slots are filled, so the source, big and snapshot pictures share one
  // fallback type: the one the constructor found, else image/jpeg.
  const std::string type = picture.SourcePicture && !picture.SourcePicture->Type.empty()
                               ? picture.SourcePicture->Type
                               : std::string(kDefaultPictureType);
  if (elem.originImage) {
    fillPicture(picture.SourcePicture, elem.originImage, elem.originMd5, type);
  } else if (elem.largeImage) {
    // Without an original, the large image serves as both source and big picture. With an
    // original, the big picture is left as the constructor made it.
    fillPicture(picture.SourcePicture, elem.largeImage, elem.largeOriginMd5, type);
    fillPicture(picture.BigPicture, elem.largeImage, elem.largeOriginMd5, type);
  }
  fillPicture(picture.SnapshotPicture, elem.thumbImage, elem.thumbOriginMd5, type);
}

std::vector<std::string> collectResourceObjectIds(const vymodel::Message& msg) {
  std::vector<std::string> ids;
  const auto add = [&ids](std::string_view raw) {
    std::string id = text::Trimmed(raw);
    // Keeps first-seen order: an original and a large image both with id A and a thumbnail with id
    // B give A, B. The linear search is enough, since a message adds at most three ids.
    if (uploaded(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  };
  switch (msg.elemType) {
    case msg_ex::kElemImage:
      if (!msg.imageElem) break;
      for (const auto* image : {&msg.imageElem->originImage, &msg.imageElem->largeImage, &msg.imageElem->thumbImage}) {
        if (*image) add((*image)->objectId);
      }
      break;
    case msg_ex::kElemSound:
      if (msg.soundElem) add(msg.soundElem->objectId);
      break;
    case msg_ex::kElemVideo:
      if (!msg.videoElem) break;
      add(msg.videoElem->videoObjectId);
      add(msg.videoElem->coverObjectId);
      break;
    case msg_ex::kElemFile:
      if (msg.fileElem) add(msg.fileElem->objectId);
      break;
    case msg_ex::kElemFolder:
      if (msg.folderElem) add(msg.folderElem->objectId);
      break;
    default:
      break;
  }
  return ids;
}

void applyVYMessageExFields(sdk_struct::MsgStruct& rec, const vymodel::Message& msg) {
  msg_ex::VYMessageEx ex;
  // A folder is built by the file constructor, so this field is what tells the receiver it is a
  // folder.
  if (msg.elemType == msg_ex::kElemFolder) ex.vyElemType = msg_ex::kElemFolder;
  // The origin id is sent only for a forwarded message, even if the field is filled otherwise.
  if (msg.isFwd) ex.fwdFromMsgId = text::Trimmed(msg.fwdFromMsgId);
  ex.objectIds = collectResourceObjectIds(msg);
  // An empty result leaves the record's current Ex alone; LocalEx below follows the same rule,
  // independently of this one.
  if (std::string sent = msg_ex::marshalVYMessageEx(ex); !sent.empty()) rec.Ex = std::move(sent);
  if (std::string local = msg_ex::marshalVYMessageEx(msg_ex::buildLocalExFromVYMessage(msg)); !local.empty()) {
    rec.LocalEx = std::move(local);
  }
}

}  // namespace pc::api_impl::msg_send
