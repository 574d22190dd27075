/*
 * Turns the local files of one media message into stored objects and rewrites the message to point
 * at them. preUploadMessageMedia decides whether there is work, fills one SendUpload and hands it
 * to the function for the element type. That function sends its files through
 * uploadLocalFileForSendWithPlan, then asks the media store to move each entry to its new object
 * id. The message is changed in place, piece by piece, so when a later piece fails the earlier
 * ones keep their new ids. Images and videos show two files as one progress range by way of
 * ProgressScope.
 */
#include "export/api_impl/msg/upload/pre_upload.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/upload/upload_needs.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_upload {
namespace {

errs::Error argsError() { return errcode::NewArgs(); }

// The common part of every upload of a send, as its kind needs it.
std::expected<UploadedFile, errs::Error> uploadMulti(const SendUpload& u, std::string_view path, ProgressScope scope = {}) {
  // The plan and the flag travel as a pair: the 5 MiB plan goes with false, the whole-file plan in
  // uploadSingle with true. Change both or neither.
  return uploadLocalFileForSendWithPlan(u, path, &buildObjectPartPlan, false, scope);
}
std::expected<UploadedFile, errs::Error> uploadSingle(const SendUpload& u, std::string_view path, ProgressScope scope) {
  return uploadLocalFileForSendWithPlan(u, path, &buildSingleObjectPartPlan, true, scope);
}

// The media-store path of the entry moved from `oldId` to the new object id; none when it cannot move.
std::optional<std::string> rekeyed(const SendUpload& u, std::string_view oldId, const std::string& newId, bool folder) {
  // A failed move does not fail the send, since the object is uploaded by then; the error is
  // dropped and the caller keeps a path it already had.
  auto moved = rekeyMediaCAS(u.inst, text::Trimmed(oldId), newId, folder);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

// One image variant uploaded: its object, checksum, size and media-store path.
errs::Error uploadImageSlot(const SendUpload& u, vymodel::Image& image, bool single, ProgressScope scope) {
  // Read before the upload's result overwrites objectId, because the media store still files the
  // entry under the old id.
  const std::string oldId = text::Trimmed(image.objectId);
  auto up = single ? uploadSingle(u, image.path, scope) : uploadMulti(u, image.path, scope);
  if (!up) return up.error();
  image.objectId = up->result.objectId;
  image.providerId = up->result.providerId;
  image.objectKey = up->result.objectKey;
  image.originMd5 = up->result.contentMd5;
  // A size already set on the message is kept; only a zero is filled in from the uploaded file.
  if (image.size == 0 && up->size > 0) image.size = up->size;
  if (auto path = rekeyed(u, oldId, image.objectId, false)) image.path = std::move(*path);
  return nullptr;
}

void startScopedProgress(const SendUpload& u, int64_t total) {
  if (total > 0) msg_progress::setUploadProgress(u.inst, u.msg.get(), u.progressKey, 0, total);
}

// Deletes the file on every way out of the scope. The error_code overload keeps a failed removal
// from throwing out of the destructor.
struct FileRemover {
  std::string path;
  ~FileRemover() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

std::expected<UploadedFile, errs::Error> uploadLocalFileForSendWithPlan(const SendUpload& u, std::string_view path,
                                                                        PartPlanBuilder plan, bool singlePart,
                                                                        ProgressScope scope) {
  const std::string local = text::Trimmed(path);
  if (local.empty() || msg_ex::isHTTPURL(local)) return std::unexpected(argsError());
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) return std::unexpected(errcode::New(errcode::kFileLocal));
  // Read once and used for the progress, the request and the returned size, so all three agree
  // even if the file changes meanwhile.
  const int64_t size = st.st_size;
  auto uctx = newChunkUploadCtx(u.inst, u.tId, u.msg, local);
  if (!u.progressKey.empty()) reportUploadProgress(uctx, u.progressKey, scope, 0, size);
  if (isClosed(u.cancel)) return std::unexpected(errcode::New(errcode::kUpCancel));
  ObjectUploadRequest req;
  req.ctx = u.ctx;
  req.inst = u.inst;
  req.tId = u.tId;
  req.accessToken = u.accessToken;
  req.path = local;
  req.size = size;
  req.plan = plan;
  req.cancel = u.cancel;
  req.progressKey = u.progressKey;
  // Moved only here, after the progress report above has used it.
  req.uploadCtx = std::move(uctx);
  req.singlePart = singlePart;
  req.scope = scope;
  auto result = uploadViaObjectFlow(req);
  if (!result) {
    // Only a failure clears the record here. After a success it stays, so the next file of the
    // same message carries the progress on.
    msg_progress::clearUploadProgress(u.progressKey);
    return std::unexpected(result.error());
  }
  return UploadedFile{std::move(*result), size};
}

errs::Error preUploadImageMessage(const SendUpload& u) {
  auto& elem = u.msg->imageElem;
  if (!elem || !elem->thumbImage) return argsError();
  // The original wins over the large variant when both are present. It is a reference, so the
  // upload's results land in the element itself.
  std::optional<vymodel::Image>& main = elem->originImage ? elem->originImage : elem->largeImage;
  if (!main) return argsError();
  // Both sizes count even if one of the pieces is already uploaded. With a thumbnail of 20,000
  // bytes and a main image of 1,000,000, the total is 1,020,000 and the main image reports from
  // 20,000 upwards.
  const int64_t thumbSize = localFileSize(elem->thumbImage->path);
  const int64_t total = thumbSize + localFileSize(main->path);
  startScopedProgress(u, total);
  if (imageSlotNeedsUpload(elem->thumbImage)) {
    if (auto err = uploadImageSlot(u, *elem->thumbImage, true, ProgressScope{0, total})) return err;
  }
  if (imageSlotNeedsUpload(main)) {
    if (auto err = uploadImageSlot(u, *main, false, ProgressScope{thumbSize, total})) return err;
  }
  // Copies a variant's checksum to the element's own field. A missing variant or an empty checksum
  // leaves the field as it was, so variants not uploaded here lose nothing.
  auto followVariant = [](std::string& field, const std::optional<vymodel::Image>& image) {
    if (image && !image->originMd5.empty()) field = image->originMd5;
  };
  followVariant(elem->thumbOriginMd5, elem->thumbImage);
  followVariant(elem->largeOriginMd5, elem->largeImage);
  followVariant(elem->originMd5, elem->originImage);
  return nullptr;
}

// Does not ask again whether the sound needs an upload: preUploadMessageMedia has checked the
// message before calling. With a single file the default scope is enough, and progress is plain
// bytes done of the file size.
errs::Error preUploadSoundMessage(const SendUpload& u) {
  auto& sound = u.msg->soundElem;
  if (!sound) return argsError();
  const std::string oldId = text::Trimmed(sound->objectId);
  auto up = uploadMulti(u, sound->path);
  if (!up) return up.error();
  sound->objectId = up->result.objectId;
  sound->providerId = up->result.providerId;
  sound->originMd5 = up->result.contentMd5;
  if (sound->dataSize == 0 && up->size > 0) sound->dataSize = up->size;
  if (auto path = rekeyed(u, oldId, sound->objectId, false)) sound->path = std::move(*path);
  return nullptr;
}

errs::Error preUploadVideoMessage(const SendUpload& u) {
  auto& video = u.msg->videoElem;
  if (!video) return argsError();
  // Both answers are taken before any upload, as the uploads below change the ids and paths they
  // depend on.
  const bool coverNeeds = pieceNeedsUpload(video->snapshotPath, video->coverObjectId);
  const bool videoNeeds = pieceNeedsUpload(video->videoPath, video->videoObjectId);
  // Unlike an image's, a piece that needs no upload counts as 0. With the cover already stored and
  // a video of 2,000,000 bytes, the total is 2,000,000 and the video reports from 0.
  const int64_t coverSize = coverNeeds ? localFileSize(video->snapshotPath) : 0;
  const int64_t videoSize = videoNeeds ? localFileSize(video->videoPath) : 0;
  const int64_t total = coverSize + videoSize;
  startScopedProgress(u, total);
  if (coverNeeds) {
    const std::string oldId = text::Trimmed(video->coverObjectId);
    auto up = uploadSingle(u, video->snapshotPath, ProgressScope{0, total});
    if (!up) return up.error();
    video->coverObjectId = up->result.objectId;
    video->coverProviderId = up->result.providerId;
    video->coverObjectKey = up->result.objectKey;
    video->coverOriginMd5 = up->result.contentMd5;
    if (video->snapshotSize == 0 && up->size > 0) video->snapshotSize = up->size;
    if (auto path = rekeyed(u, oldId, video->coverObjectId, false)) video->snapshotPath = std::move(*path);
  }
  if (videoNeeds) {
    const std::string oldId = text::Trimmed(video->videoObjectId);
    auto up = uploadMulti(u, video->videoPath, ProgressScope{coverSize, total});
    if (!up) return up.error();
    video->videoObjectId = up->result.objectId;
    video->videoProviderId = up->result.providerId;
    video->videoOriginMd5 = up->result.contentMd5;
    if (video->videoSize == 0 && up->size > 0) video->videoSize = up->size;
    if (auto path = rekeyed(u, oldId, video->videoObjectId, false)) video->videoPath = std::move(*path);
  }
  return nullptr;
}

errs::Error preUploadFileMessage(const SendUpload& u) {
  const std::string path = text::Trimmed(msg_files::resolveMessageFilePath(*u.msg, 0));
  auto up = uploadMulti(u, path);
  if (!up) return up.error();
  auto& file = u.msg->fileElem;
  // The path can come from elsewhere in the message, so the element may be missing. It is created
  // only after the upload succeeded, so a failure leaves no empty element behind.
  if (!file) file.emplace();
  const std::string oldId = text::Trimmed(file->objectId);
  file->objectId = up->result.objectId;
  file->providerId = up->result.providerId;
  file->originMd5 = up->result.contentMd5;
  if (file->fileSize == 0 && up->size > 0) file->fileSize = up->size;
  // Falls back to the path just uploaded when the entry could not be moved; both path fields then
  // get the same value.
  const std::string stored = rekeyed(u, oldId, file->objectId, false).value_or(path);
  file->localPath = stored;
  file->path = stored;
  return nullptr;
}

errs::Error preUploadFolderMessage(const SendUpload& u) {
  auto& folder = u.msg->folderElem;
  if (!folder) return argsError();
  const std::string path = text::Trimmed(folder->path);
  if (path.empty()) return argsError();
  // A remote folder counts as success and leaves the message unchanged, whereas
  // uploadLocalFileForSendWithPlan refuses a remote path as bad arguments.
  if (msg_ex::isHTTPURL(path)) return nullptr;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return errcode::New(errcode::kFolderGone);
  if (!std::filesystem::is_directory(status)) return errcode::New(errcode::kFileLocal);
  auto zip = folderZipTempPath(u.inst, text::Trimmed(u.msg->msgId));
  if (!zip) return zip.error();
  // Set up before packing starts, so a half-written archive is removed too when packing fails, as
  // it is after a cancel, a failed upload or a success.
  const FileRemover removeArchive{*zip};
  auto zipSize = folderToZip(path, *zip);
  if (!zipSize) return zipSize.error();
  // folderToZip is not given the signal, so a cancel made while it packs is first noticed here.
  if (isClosed(u.cancel)) return errcode::New(errcode::kUpCancel);
  auto up = uploadMulti(u, *zip);
  if (!up) return up.error();
  const std::string oldId = text::Trimmed(folder->objectId);
  folder->objectId = up->result.objectId;
  folder->providerId = up->result.providerId;
  folder->originMd5 = up->result.contentMd5;
  // This is the archive's size, not that of the folder's contents, and it replaces whatever size
  // the message had.
  folder->fileSize = up->size > 0 ? up->size : *zipSize;
  // The fallback is the folder's own path, not the archive's, because the archive is gone once
  // this function returns.
  const std::string stored = rekeyed(u, oldId, folder->objectId, true).value_or(path);
  folder->localPath = stored;
  folder->path = stored;
  return nullptr;
}

errs::Error preUploadMessageMedia(const ccontext::ContextPtr& ctx, core::CoreInstance* inst, std::string_view tId,
                                  const std::shared_ptr<vymodel::Message>& msg, const CancelSignalPtr& cancel) {
  // Comes before the token check, so a message with nothing to upload passes without a login.
  if (!inst || !msg || !messageNeedsPlatformUpload(*msg)) return nullptr;
  if (isClosed(cancel)) return errcode::New(errcode::kUpCancel);
  auto host = core_platform_host::hostOf(inst->shared_from_this());
  // Without a host the token stays empty and ends in the same "not logged in" answer as a missing
  // token.
  std::string token = host ? platform_session::liveAccessToken(host.get()) : std::string();
  if (token.empty()) return errcode::New(errcode::kNotLoggedIn);
  // Filled by position: the values must keep the order of SendUpload's fields. The last one, the
  // trimmed message id, is the progress key.
  SendUpload u{ctx, inst, std::string(tId), std::move(token), text::Trimmed(msg->nodeId), msg, cancel,
               text::Trimmed(msg->msgId)};
  errs::Error err;
  switch (msg->elemType) {
    case msg_ex::kElemImage:
      err = preUploadImageMessage(u);
      break;
    case msg_ex::kElemSound:
      err = preUploadSoundMessage(u);
      break;
    case msg_ex::kElemVideo:
      err = preUploadVideoMessage(u);
      break;
    case msg_ex::kElemFile:
      err = preUploadFileMessage(u);
      break;
    case msg_ex::kElemFolder:
      err = preUploadFolderMessage(u);
      break;
    default:
      break;
  }
  // Once the pre-upload is over the host reads zeros for it, whichever way it ended.
  msg_progress::clearUploadProgress(u.progressKey);
  return err;
}

}  // namespace pc::api_impl::msg_upload
