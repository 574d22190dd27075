/*
 * Maps an element type and sub type to the fields of a host message that matter for a download.
 * Three functions read (object id, direct reference, declared size) and patchDownloadedPath writes
 * the finished path back. A missing element reads as empty or 0 instead of an error. Patching an
 * image replaces its variant record, so the reading has to be done before it.
 */
#include "export/api_impl/msg/elem_download/elem_refs.h"

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_elem_download {

namespace {

// Thumbnails are asked for as sub type 0 or 3; only those may come by direct reference.
constexpr int32_t kElemRefSubThumbDefault = 0;
constexpr int32_t kElemRefSubThumb = 3;

}  // namespace

std::string resolveMediaObjectID(const vymodel::Message& msg, int32_t subType) {
  switch (msg.elemType) {
    case msg_ex::kElemImage: {
      if (!msg.imageElem) return {};
      // The resolver may settle on another variant than the one asked for, while messageElemSize
      // looks only at the requested slot.
      auto image = msg_files::resolveImageBySubType(*msg.imageElem, subType);
      return image ? text::Trimmed(image->objectId) : std::string();
    }
    case msg_ex::kElemSound:
      return msg.soundElem ? text::Trimmed(msg.soundElem->objectId) : std::string();
    case msg_ex::kElemVideo:
      if (!msg.videoElem) return {};
      // Every sub type other than kSubCover means the video itself, here and in the size and path
      // functions below.
      return text::Trimmed(subType == msg_ex::kSubCover ? msg.videoElem->coverObjectId : msg.videoElem->videoObjectId);
    case msg_ex::kElemFile:
      return msg.fileElem ? text::Trimmed(msg.fileElem->objectId) : std::string();
    case msg_ex::kElemFolder:
      return msg.folderElem ? text::Trimmed(msg.folderElem->objectId) : std::string();
    default:
      return {};
  }
}

std::pair<std::string, std::string> resolveMediaObjectRef(const vymodel::Message& msg, int32_t subType) {
  // Sub types 0 and 3 both lead to the thumbnail's provider and key. An origin or large image
  // falls through to the empty pair, which leaves its object id as the way to fetch it.
  if (msg.elemType == msg_ex::kElemImage && (subType == kElemRefSubThumbDefault || subType == kElemRefSubThumb)) {
    if (!msg.imageElem || !msg.imageElem->thumbImage) return {};
    const auto& thumb = *msg.imageElem->thumbImage;
    return {text::Trimmed(thumb.providerId), text::Trimmed(thumb.objectKey)};
  }
  // The element check is part of the condition, so a video message without its element also ends
  // at the empty pair.
  if (msg.elemType == msg_ex::kElemVideo && subType == msg_ex::kSubCover && msg.videoElem) {
    return {text::Trimmed(msg.videoElem->coverProviderId), text::Trimmed(msg.videoElem->coverObjectKey)};
  }
  return {};
}

// The only function here that takes a pointer; null gives 0, the same answer as a missing element
// or an unknown type.
int64_t messageElemSize(const vymodel::Message* msg, int32_t subType) {
  if (!msg) return 0;
  switch (msg->elemType) {
    case msg_ex::kElemImage: {
      if (!msg->imageElem) return 0;
      const auto& variant = msg_files::imageVariantOf(*msg->imageElem, subType);
      return variant ? variant->size : 0;
    }
    case msg_ex::kElemSound:
      return msg->soundElem ? msg->soundElem->dataSize : 0;
    case msg_ex::kElemVideo:
      if (!msg->videoElem) return 0;
      return subType == msg_ex::kSubCover ? msg->videoElem->snapshotSize : msg->videoElem->videoSize;
    case msg_ex::kElemFile:
      return msg->fileElem ? msg->fileElem->fileSize : 0;
    case msg_ex::kElemFolder:
      return msg->folderElem ? msg->folderElem->fileSize : 0;
    default:
      return 0;
  }
}

void patchDownloadedPath(vymodel::Message& msg, int32_t subType, const std::string& path) {
  if (path.empty()) return;
  switch (msg.elemType) {
    case msg_ex::kElemImage: {
      // A missing image element is created so the path has a place, as for files and folders
      // below. Sound and video elements are not created, and without them the path is dropped.
      auto& elem = msg.imageElem ? *msg.imageElem : msg.imageElem.emplace();
      vymodel::Image only;
      only.path = path;
      // The whole variant is replaced, not just its path: object id, provider, key and size of
      // this slot are gone afterwards. Callers that still need them must take them first.
      msg_files::imageVariantOf(elem, subType) = std::move(only);
      break;
    }
    case msg_ex::kElemSound:
      if (msg.soundElem) msg.soundElem->path = path;
      break;
    case msg_ex::kElemVideo:
      if (!msg.videoElem) break;
      (subType == msg_ex::kSubCover ? msg.videoElem->snapshotPath : msg.videoElem->videoPath) = path;
      break;
    case msg_ex::kElemFile: {
      auto& elem = msg.fileElem ? *msg.fileElem : msg.fileElem.emplace();
      elem.path = path;
      // Both fields get the same path, so a reader of either one finds the file.
      elem.localPath = path;
      break;
    }
    case msg_ex::kElemFolder: {
      auto& elem = msg.folderElem ? *msg.folderElem : msg.folderElem.emplace();
      elem.path = path;
      elem.localPath = path;
      break;
    }
    default:
      break;
  }
}

}  // namespace pc::api_impl::msg_elem_download
