// The builders of messages made from local files: by full path (the file is first copied beside the
// data directory) and by a path inside the data directory. The facts a message carries (sizes,
// picture dimensions and types) are read from the files themselves.
#include <filesystem>
#include <system_error>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/create_message.h"
#include "internal/conversation_msg/image_info.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/utils/files.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

namespace content_type = sdk_struct::content_type;

// Builds picture, sound, video and file messages from local files, reading sizes and picture
// dimensions from the files themselves. The full-path builders first copy each source with
// copyForSending, then measure the original and name it in the message; the copy's destination and
// byte count, held in tmpCopy, are used only for the video builder's logs. The others resolve
// their path with pathInsideDataDir, make no copy, and store the resolved path. In both groups the
// first failing step returns its error in place of a message. The directory both rely on is the
// conversation's dataDir_.
struct tmpCopy {
  std::string dst;
  int64_t written = 0;
};

// The copy a full-path message makes of its source first; a missing source fails here.
std::expected<tmpCopy, errs::Error> copyForSending(const std::string& source, const std::string& dataDir) {
  // The destination is worked out from the source and the data directory. The count stays 0 until
  // CopyFile has succeeded, and on an error it is not read.
  tmpCopy copy{utils::FileTmpPath(source, dataDir), 0};
  auto [written, err] = utils::CopyFile(source, copy.dst);
  if (err) return std::unexpected(err);
  copy.written = written;
  return copy;
}

// Takes over only the dimensions and the type; the other fields of the picture keep their defaults
// for the caller to fill.
sdk_struct::PictureBaseInfo pictureOf(const sdk_struct::ImageInfo& info) {
  sdk_struct::PictureBaseInfo picture;
  picture.Width = info.Width;
  picture.Height = info.Height;
  picture.Type = info.Type;
  return picture;
}

}  // namespace

// Works on the text of the paths alone, so the file need not exist; a missing one shows up only in
// a later step such as localFileSize. With "/d/app", the path "/img/a.png" gives
// "/d/app/img/a.png", while "../x" becomes "/d/x" and is refused.
std::expected<std::string, errs::Error> pathInsideDataDir(std::string_view dataDir, std::string_view relative) {
  namespace fs = std::filesystem;
  auto outside = [] { return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("path outside data directory")); };
  // With no root to join to, "a.png" would be taken relative to the process's working directory.
  if (text::IsBlank(dataDir)) return outside();
  // A leading slash still names a file of the data directory, as a plain concatenation did.
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  fs::path root = fs::path(dataDir).lexically_normal();
  // "/d/app/" has an empty last element, and parent_path turns it into "/d/app", so both spellings
  // compare alike below. The second condition leaves a bare "/" as it is.
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  // Joining with an absolute right-hand path would discard the root, which is why leading slashes
  // are gone by now. Normalising after the join folds inner steps, so "img/../a.png" becomes
  // "/d/app/a.png" and is accepted.
  const fs::path joined = (root / fs::path(relative)).lexically_normal();
  const fs::path inner = joined.lexically_relative(root);
  // Empty means no relative form exists, "." is the data directory itself, and a leading ".." lies
  // outside it. The empty test must come first, since begin() of an empty path cannot be
  // dereferenced. Whole elements are compared, so a file named "..a" is still accepted.
  if (inner.empty() || inner == "." || *inner.begin() == "..") return outside();
  return joined.string();
}

std::expected<int64_t, errs::Error> localFileSize(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so a missing file
  // becomes an ordinary error that names the path.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(errs::NewWrapped("stat " + path + ": " + ec.message()));
  return static_cast<int64_t>(size);
}

std::string fileExtensionOf(std::string_view path) {
  // Directories are cut off first so that their dots do not count: "/a.b/c" gives an empty result,
  // "x.tar.gz" gives "gz", and "a." gives an empty one as well.
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(path.substr(dot + 1));
}

// ---- full paths --------------------------------------------------------------------------------

Result<sdk_struct::MsgStruct> Conversation::CreateImageMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                                           const std::string& imagePath) const {
  // Only the success of the copy matters here; its details go out of scope with the if. An
  // unreadable source ends the call before a message is made.
  if (auto copy = copyForSending(imagePath, dataDir_); !copy) return std::unexpected(copy.error());
  auto msg = newOutgoingMessage(*this, ctx, content_type::Picture);
  if (!msg) return msg;
  auto info = getImageInfo(imagePath);
  if (!info) return std::unexpected(info.error());
  auto& elem = msg->PictureElem.emplace();
  elem.SourcePath = imagePath;
  elem.SourcePicture = pictureOf(*info);
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateSoundMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                                           const std::string& soundPath,
                                                                           int64_t duration) const {
  if (auto copy = copyForSending(soundPath, dataDir_); !copy) return std::unexpected(copy.error());
  auto msg = newOutgoingMessage(*this, ctx, content_type::Sound);
  if (!msg) return msg;
  auto size = localFileSize(soundPath);
  if (!size) return std::unexpected(size.error());
  auto& elem = msg->SoundElem.emplace();
  elem.SoundPath = soundPath;
  elem.DataSize = *size;
  // The duration is the caller's figure; only the size is measured.
  elem.Duration = duration;
  // The bare extension in its own case, so "/m/A.MP3" gives "MP3". CreateSoundMessage writes a
  // prefixed, lower-case form instead.
  elem.SoundType = fileExtensionOf(soundPath);
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateVideoMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                                           const std::string& videoPath,
                                                                           const std::string& videoType,
                                                                           int64_t duration,
                                                                           const std::string& snapshotPath) const {
  auto copy = copyForSending(videoPath, dataDir_);
  if (!copy) return std::unexpected(copy.error());
  vylog::Debug(ctx.get(), "videoFullPath dstFile",
               {"videoFullPath", videoPath, "dstFile", copy->dst, "written", copy->written});
  // An empty snapshot path means a video without a cover. When there is one, both copies must
  // succeed before the message is begun.
  if (!snapshotPath.empty()) {
    auto snapshotCopy = copyForSending(snapshotPath, dataDir_);
    if (!snapshotCopy) return std::unexpected(snapshotCopy.error());
    vylog::Debug(ctx.get(), "snapshotFullPath dstFile",
                 {"snapshotFullPath", snapshotPath, "dstFile", snapshotCopy->dst, "sWritten", snapshotCopy->written});
  }
  auto msg = newOutgoingMessage(*this, ctx, content_type::Video);
  if (!msg) return msg;
  auto& elem = msg->VideoElem.emplace();
  elem.VideoPath = videoPath;
  elem.VideoType = videoType;
  elem.Duration = duration;
  elem.SnapshotPath = snapshotPath;
  auto size = localFileSize(videoPath);
  if (!size) return std::unexpected(size.error());
  elem.VideoSize = *size;
  // Without a cover the snapshot's dimensions and size keep their defaults, and the message is
  // already complete.
  if (snapshotPath.empty()) return msg;
  auto info = getImageInfo(snapshotPath);
  if (!info) {
    vylog::Error(ctx.get(), "getImageInfo err:", info.error(), {"snapshotFullPath", snapshotPath});
    return std::unexpected(info.error());
  }
  elem.SnapshotHeight = info->Height;
  elem.SnapshotWidth = info->Width;
  // The size comes from the same image reading as the dimensions, so the snapshot needs no
  // localFileSize call.
  elem.SnapshotSize = info->Size;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateFileMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                                          const std::string& filePath,
                                                                          const std::string& fileName) const {
  if (auto copy = copyForSending(filePath, dataDir_); !copy) return std::unexpected(copy.error());
  auto msg = newOutgoingMessage(*this, ctx, content_type::File);
  if (!msg) return msg;
  auto size = localFileSize(filePath);
  if (!size) return std::unexpected(size.error());
  auto& elem = msg->FileElem.emplace();
  elem.FilePath = filePath;
  // The name is taken from the caller as given and is not derived from the path, so the two may
  // differ.
  elem.FileName = fileName;
  elem.FileSize = *size;
  return msg;
}

// ---- paths inside the data directory -----------------------------------------------------------

Result<sdk_struct::MsgStruct> Conversation::CreateImageMessage(const ccontext::ContextPtr& ctx,
                                                               const std::string& imagePath) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Picture);
  if (!msg) return msg;
  auto path = pathInsideDataDir(dataDir_, imagePath);
  if (!path) return std::unexpected(path.error());
  auto info = getImageInfo(*path);
  if (!info) return std::unexpected(info.error());
  auto& elem = msg->PictureElem.emplace();
  // The resolved path is stored, not the argument, so the message names the file independently of
  // the data directory.
  elem.SourcePath = *path;
  elem.SourcePicture = pictureOf(*info);
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateSoundMessage(const ccontext::ContextPtr& ctx,
                                                               const std::string& soundPath, int64_t duration) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Sound);
  if (!msg) return msg;
  auto path = pathInsideDataDir(dataDir_, soundPath);
  if (!path) return std::unexpected(path.error());
  auto size = localFileSize(*path);
  if (!size) return std::unexpected(size.error());
  auto& elem = msg->SoundElem.emplace();
  elem.SoundPath = *path;
  elem.DataSize = *size;
  elem.Duration = duration;
  // The type is the lower-cased extension after "audio/": "a.MP3" gives "audio/mp3". Without an
  // extension it stays unset rather than becoming a bare "audio/".
  if (const std::string ext = fileExtensionOf(*path); !ext.empty()) elem.SoundType = "audio/" + text::ToLowerAscii(ext);
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateVideoMessage(const ccontext::ContextPtr& ctx,
                                                               const std::string& videoPath,
                                                               const std::string& videoType, int64_t duration,
                                                               const std::string& snapshotPath) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Video);
  if (!msg) return msg;
  auto video = pathInsideDataDir(dataDir_, videoPath);
  if (!video) return std::unexpected(video.error());
  // Stays empty only when no snapshot was given, because pathInsideDataDir never succeeds with an
  // empty path. The test further down relies on that.
  std::string snapshot;
  if (!snapshotPath.empty()) {
    auto joined = pathInsideDataDir(dataDir_, snapshotPath);
    if (!joined) return std::unexpected(joined.error());
    snapshot = std::move(*joined);
  }
  // Both paths are resolved before the element is begun, so a path outside the data directory
  // fails before any file is read.
  auto& elem = msg->VideoElem.emplace();
  elem.VideoPath = *video;
  elem.VideoType = videoType;
  elem.Duration = duration;
  elem.SnapshotPath = snapshot;
  auto size = localFileSize(*video);
  if (!size) {
    vylog::Debug(ctx.get(), "get video file error", {"videoPath", videoPath, "snapshotPath", snapshotPath});
    return std::unexpected(size.error());
  }
  elem.VideoSize = *size;
  // Tests the resolved path, the one getImageInfo will read, not the caller's relative one.
  if (snapshot.empty()) return msg;
  auto info = getImageInfo(snapshot);
  if (!info) return std::unexpected(info.error());
  elem.SnapshotHeight = info->Height;
  elem.SnapshotWidth = info->Width;
  elem.SnapshotSize = info->Size;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateFileMessage(const ccontext::ContextPtr& ctx,
                                                              const std::string& filePath,
                                                              const std::string& fileName) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::File);
  if (!msg) return msg;
  auto path = pathInsideDataDir(dataDir_, filePath);
  if (!path) return std::unexpected(path.error());
  auto& elem = msg->FileElem.emplace();
  elem.FilePath = *path;
  elem.FileName = fileName;
  auto size = localFileSize(*path);
  if (!size) return std::unexpected(size.error());
  elem.FileSize = *size;
  // Has to follow the size assignment, or the serialised element would carry the default FileSize.
  msg->Content = jsonx::Write(elem);
  return msg;
}

}  // namespace pc::conversation_msg
