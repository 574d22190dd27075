/*
 * Lists what a message would still upload and holds each size against a limit. elemType picks the
 * element to look at, and a missing element gives an empty list, which exceeds nothing.
 */
#include "export/api_impl/msg/upload/resource_limit.h"

#include <algorithm>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/file_profile.h"
#include "export/api_impl/msg/upload/upload_needs.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_upload {

std::vector<int64_t> pendingResourceSizes(const vymodel::Message& msg) {
  std::vector<int64_t> sizes;
  const auto add = [&sizes](int64_t size) {
    // Empty files and sizes that come back as 0 are left out, so a missing size cannot trip the
    // limit.
    if (size > 0) sizes.push_back(size);
  };
  const auto addFile = [&add](std::string_view path, std::string_view objectId) {
    if (pieceNeedsUpload(path, objectId)) add(localFileSize(path));
  };
  switch (msg.elemType) {
    case msg_ex::kElemImage:
      if (!msg.imageElem) break;
      for (const auto* image : {&msg.imageElem->thumbImage, &mainImageOf(*msg.imageElem)}) {
        if (imageSlotNeedsUpload(*image)) add(localFileSize((*image)->path));
      }
      break;
    case msg_ex::kElemSound:
      if (msg.soundElem) addFile(msg.soundElem->path, msg.soundElem->objectId);
      break;
    case msg_ex::kElemVideo:
      if (!msg.videoElem) break;
      addFile(msg.videoElem->snapshotPath, msg.videoElem->coverObjectId);
      addFile(msg.videoElem->videoPath, msg.videoElem->videoObjectId);
      break;
    case msg_ex::kElemFile:
      if (msg.fileElem) addFile(fileShapedPath(*msg.fileElem), msg.fileElem->objectId);
      break;
    case msg_ex::kElemFolder:
      if (!msg.folderElem) break;
      if (const std::string& path = fileShapedPath(*msg.folderElem); pieceNeedsUpload(path, msg.folderElem->objectId)) {
        // Measured before packing: the folder's own contents are judged, not the archive that is
        // sent later.
        add(msg_files::folderSize(text::TrimSpace(path)));
      }
      break;
    default:
      break;
  }
  return sizes;
}

bool resourceExceeds(const vymodel::Message& msg, int64_t limit) {
  if (limit < 0) return false;
  const auto sizes = pendingResourceSizes(msg);
  // Each piece is judged alone. Under a 100 MiB limit a 60 MiB cover with a 60 MiB video passes,
  // and so does a file of exactly 104,857,600 bytes.
  return std::any_of(sizes.begin(), sizes.end(), [limit](int64_t size) { return size > limit; });
}

}  // namespace pc::api_impl::msg_upload
