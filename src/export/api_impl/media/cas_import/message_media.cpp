/*
 * Connects the media fields of a message with the store, in both directions. Before sending, local
 * paths are imported and replaced by the stored copies; during mapping, paths that are not ready
 * locally are replaced by whatever the store has for the object id. Both change the message in
 * place. The import stops at the first error, while the filling leaves a field as it is when it
 * finds nothing.
 */
#include "export/api_impl/media/cas_import/message_media.h"

#include <expected>
#include <optional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_import/import_local.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "tools/text/text.h"

namespace pc::api_impl::media_cas_import {
namespace {

// The element kinds whose media is imported; a message of another kind passes through unchanged
// and without error.
constexpr int16_t kElemImage = 3;
constexpr int16_t kElemSound = 4;
constexpr int16_t kElemVideo = 5;
constexpr int16_t kElemFile = 6;
constexpr int16_t kElemFolder = 17;

bool isLocalPath(std::string_view path) { return !text::IsBlank(path) && !msg_ex::isHTTPURL(text::TrimSpace(path)); }

// The element's id, or the provisional one made of the message id (written back into the element).
std::string idOrProvisional(std::string& field, const vymodel::Message& msg, std::string_view suffix) {
  std::string id = text::Trimmed(field);
  if (id.empty()) {
    // For message "m1" with no object id, the suffix "video" gives "m1-video" and "snapshot" gives
    // "m1-snapshot", so the two parts of one message get separate store entries.
    id = text::Trimmed(msg.msgId) + "-" + std::string(suffix);
    // Writing the id back lets later steps, such as a rekey to the final id, find the entry under
    // the same name.
    field = id;
  }
  return id;
}

using Importer = std::expected<std::string, errs::Error> (*)(std::string_view, std::string_view);

// Imports `path` under the element's id and points `path` at the stored copy.
errs::Error importSlot(std::string& objectId, std::string& path, const vymodel::Message& msg,
                       std::string_view suffix, Importer importer = &importLocalFileToCAS) {
  // A blank path or a URL has nothing to import, and counts as success.
  if (!isLocalPath(path)) return nullptr;
  const std::string id = idOrProvisional(objectId, msg, suffix);
  auto stored = importer(id, path);
  if (!stored) return stored.error();
  // The path changes only after a successful import; on an error it still names the original
  // source.
  path = *stored;
  return nullptr;
}

errs::Error importImageVariant(std::optional<vymodel::Image>& variant) {
  if (!variant || !isLocalPath(variant->path)) return nullptr;
  const std::string id = text::Trimmed(variant->objectId);
  // Images get no provisional id: a variant with a local path must bring its own object id. A
  // variant without a local path is accepted before this check.
  if (id.empty()) return errcode::NewArgs();
  auto stored = importLocalFileToCAS(id, variant->path);
  if (!stored) return stored.error();
  variant->path = *stored;
  return nullptr;
}

errs::Error importImages(vymodel::Message& msg) {
  if (!msg.imageElem) return errcode::NewArgs();
  auto& elem = *msg.imageElem;
  if (auto err = importImageVariant(elem.thumbImage)) return err;
  // The large image is considered only when there is no origin image at all. An origin image whose
  // path is blank or a URL still takes precedence, and then neither is imported.
  return importImageVariant(elem.originImage ? elem.originImage : elem.largeImage);
}

// Files and folders keep their source in `localPath`, else in `path`; both end on the stored copy.
template <class Elem>
errs::Error importFileLike(Elem& elem, const vymodel::Message& msg, std::string_view suffix, Importer importer) {
  // A copy of the path is passed on, so the element's two path fields change together and only
  // after the import succeeded. With localPath "/a/b.pdf" and a URL in path, the local file is the
  // source and both end on the stored path.
  std::string source = !text::IsBlank(elem.localPath) ? elem.localPath : elem.path;
  if (!isLocalPath(source)) return nullptr;
  if (auto err = importSlot(elem.objectId, source, msg, suffix, importer)) return err;
  elem.localPath = source;
  elem.path = source;
  return nullptr;
}

void fillSlot(const vymodel::Message& msg, std::string_view objectId, std::string& path) {
  // An empty answer means the current path is fine or the store has nothing, so the path is kept
  // in both cases.
  if (std::string stored = casPathIfLocalMissing(msg, objectId, path); !stored.empty()) path = std::move(stored);
}

void fillImage(const vymodel::Message& msg, std::optional<vymodel::Image>& variant) {
  if (variant) fillSlot(msg, variant->objectId, variant->path);
}

template <class Elem>
void fillFileLike(const vymodel::Message& msg, Elem& elem) {
  // This refers to a field of the element itself, so it must be used before the assignments below
  // overwrite it.
  const std::string& current = !text::IsBlank(elem.localPath) ? elem.localPath : elem.path;
  std::string stored = casPathIfLocalMissing(msg, elem.objectId, current);
  if (stored.empty()) return;
  elem.path = stored;
  elem.localPath = std::move(stored);
}

}  // namespace

errs::Error importMessageMediaToCAS(const core::CoreInstance* inst, vymodel::Message& msg) {
  if (!inst) return errcode::New(errcode::kCoreNotReady);
  switch (msg.elemType) {
    case kElemImage:
      return importImages(msg);
    case kElemSound:
      if (!msg.soundElem) return errcode::NewArgs();
      return importSlot(msg.soundElem->objectId, msg.soundElem->path, msg, "sound");
    case kElemVideo: {
      if (!msg.videoElem) return errcode::NewArgs();
      auto& v = *msg.videoElem;
      // The video goes first. If the cover then fails, the video path already names the stored
      // copy, and a repeated import finds it under its id without copying.
      if (auto err = importSlot(v.videoObjectId, v.videoPath, msg, "video")) return err;
      return importSlot(v.coverObjectId, v.snapshotPath, msg, "snapshot");
    }
    case kElemFile:
      if (!msg.fileElem) return errcode::NewArgs();
      return importFileLike(*msg.fileElem, msg, "file", &importLocalFileToCAS);
    case kElemFolder:
      if (!msg.folderElem) return errcode::NewArgs();
      return importFileLike(*msg.folderElem, msg, "folder", &importLocalFolderToCAS);
    default:
      return nullptr;
  }
}

std::string casPathIfLocalMissing(const vymodel::Message& msg, std::string_view objectId,
                                  std::string_view currentPath) {
  // The store is asked only when the attachment is not ready at its current path, so a usable
  // local file is not replaced by the stored one. A blank object id yields an empty result from
  // the lookup.
  if (msg_files::localAttachmentReadyReason(msg, currentPath).ready) return {};
  return media_cas::lookupCASByObjectId(objectId);
}

void fillMissingLocalPathsFromCAS(const core::CoreInstance* inst, vymodel::Message& msg) {
  if (!inst) return;
  // Goes by the elements that are present, not by elemType, and each image variant is filled on
  // its own, whereas the import picks between origin and large.
  if (msg.imageElem) {
    fillImage(msg, msg.imageElem->originImage);
    fillImage(msg, msg.imageElem->largeImage);
    fillImage(msg, msg.imageElem->thumbImage);
  }
  if (msg.soundElem) fillSlot(msg, msg.soundElem->objectId, msg.soundElem->path);
  if (msg.videoElem) {
    fillSlot(msg, msg.videoElem->videoObjectId, msg.videoElem->videoPath);
    fillSlot(msg, msg.videoElem->coverObjectId, msg.videoElem->snapshotPath);
  }
  if (msg.fileElem) fillFileLike(msg, *msg.fileElem);
  if (msg.folderElem) fillFileLike(msg, *msg.folderElem);
}

}  // namespace pc::api_impl::media_cas_import
