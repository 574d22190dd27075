/*
 * Decides from a message's paths and object ids whether any of its media still has to be uploaded.
 * messageNeedsPlatformUpload picks the element by kind and passes its path and id pairs to
 * pieceNeedsUpload, directly or through the image helpers. Nothing here changes the message or
 * keeps state between calls.
 */
#include "export/api_impl/msg/upload/upload_needs.h"

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "pkg/platformobject/platformobject.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_upload {
bool isLocalMediaPath(std::string_view path) { return !msg_ex::sanitizeLocalPath(path).empty(); }

bool pieceNeedsUpload(std::string_view path, std::string_view objectId) {
  return isLocalMediaPath(path) && !platformobject::IsUploadedObjectID(objectId);
}

// Returns a reference into the element, so the element must outlive its use.
const std::string& fileShapedPath(const vymodel::FileElem& elem) {
  return !elem.localPath.empty() ? elem.localPath : elem.path;
}

const std::string& fileShapedPath(const vymodel::FolderElem& elem) {
  return !elem.localPath.empty() ? elem.localPath : elem.path;
}

bool imageSlotNeedsUpload(const std::optional<vymodel::Image>& image) {
  return image && pieceNeedsUpload(image->path, image->objectId);
}

// The large image is consulted only when the origin is absent; an origin that is present but has
// an empty path still wins.
const std::optional<vymodel::Image>& mainImageOf(const vymodel::ImageElem& elem) {
  return elem.originImage ? elem.originImage : elem.largeImage;
}

bool messageNeedsPlatformUpload(const vymodel::Message& msg) {
  switch (msg.elemType) {
    case msg_ex::kElemImage:
      // A kind whose element is missing counts as needing nothing, and the thumbnail alone is
      // enough to require an upload.
      return msg.imageElem &&
             (imageSlotNeedsUpload(msg.imageElem->thumbImage) || imageSlotNeedsUpload(mainImageOf(*msg.imageElem)));
    case msg_ex::kElemSound:
      return msg.soundElem && pieceNeedsUpload(msg.soundElem->path, msg.soundElem->objectId);
    case msg_ex::kElemVideo:
      return msg.videoElem && (pieceNeedsUpload(msg.videoElem->videoPath, msg.videoElem->videoObjectId) ||
                               pieceNeedsUpload(msg.videoElem->snapshotPath, msg.videoElem->coverObjectId));
    case msg_ex::kElemFile:
      return msg.fileElem && pieceNeedsUpload(fileShapedPath(*msg.fileElem), msg.fileElem->objectId);
    case msg_ex::kElemFolder:
      return msg.folderElem && pieceNeedsUpload(msg.folderElem->path, msg.folderElem->objectId);
    default:
      return false;
  }
}

int64_t localFileSize(std::string_view path) { return msg_files::fileProfile(text::TrimSpace(path)).size; }

}  // namespace pc::api_impl::msg_upload
