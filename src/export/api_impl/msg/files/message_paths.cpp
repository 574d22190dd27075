/*
 * Answers which file or image variant of a host message a call means, and whether a path can be
 * used as an attachment. Image lookups meet in pathsVariantOf, the one place that maps a sub type
 * to a slot; resolveImageBySubType adds the fallback to other variants, and resolveMessageFilePath
 * builds on that. Only localAttachmentReadyReason touches the disk.
 */
#include "export/api_impl/msg/files/message_paths.h"

#include <sys/stat.h>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_files {

using msg_ex::kElemFile;
using msg_ex::kElemFolder;
using msg_ex::kElemImage;
using msg_ex::kElemSound;
using msg_ex::kElemVideo;

namespace {

constexpr int32_t kSubTypeVideoCover = 4;

// Deduces constness from its argument, so both imageVariantOf overloads share one mapping. The
// result refers into the element and must not outlive it.
template <class Elem>
auto& pathsVariantOf(Elem& elem, int32_t subType) {
  if (subType == msg_ex::kSubOrigin) return elem.originImage;
  if (subType == msg_ex::kSubLarge) return elem.largeImage;
  return elem.thumbImage;
}

}  // namespace

const std::optional<vymodel::Image>& imageVariantOf(const vymodel::ImageElem& elem, int32_t subType) {
  return pathsVariantOf(elem, subType);
}
std::optional<vymodel::Image>& imageVariantOf(vymodel::ImageElem& elem, int32_t subType) {
  return pathsVariantOf(elem, subType);
}

std::vector<std::string> splitMsgIds(std::string_view ids) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = ids.find(',');
    // Without a comma the length is npos, which takes the rest as the last part. " a,,b " gives
    // "a" and "b".
    const std::string_view part = text::TrimSpace(ids.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    ids.remove_prefix(comma + 1);
  }
  return out;
}

std::string resolveMessageFilePath(const vymodel::Message& msg, int32_t subType) {
  switch (msg.elemType) {
    case kElemImage: {
      if (!msg.imageElem) return {};
      // The fallback can answer with another variant than asked for, and the chosen image may name
      // its media only by id or url; its path is then empty.
      auto image = resolveImageBySubType(*msg.imageElem, subType);
      return image ? image->path : std::string();
    }
    case kElemSound:
      return msg.soundElem ? msg.soundElem->path : std::string();
    case kElemVideo:
      if (!msg.videoElem) return {};
      return subType == kSubTypeVideoCover ? msg.videoElem->snapshotPath : msg.videoElem->videoPath;
    case kElemFile:
      if (!msg.fileElem) return {};
      return !msg.fileElem->localPath.empty() ? msg.fileElem->localPath : msg.fileElem->path;
    case kElemFolder: {
      if (!msg.folderElem) return {};
      std::string local = text::Trimmed(msg.folderElem->localPath);
      return msg_ex::isHTTPURL(local) ? std::string() : local;
    }
    default:
      return {};
  }
}

bool imageHasMediaRef(const vymodel::Image& image) {
  for (const std::string* field : {&image.objectId, &image.objectKey, &image.path, &image.url}) {
    // The first non-empty field decides alone: an objectId of " " makes the answer false even when
    // url is set.
    if (!field->empty()) return !text::IsBlank(*field);
  }
  return false;
}

std::optional<vymodel::Image> resolveImageBySubType(const vymodel::ImageElem& elem, int32_t subType) {
  const std::optional<vymodel::Image>& preferred = imageVariantOf(elem, subType);
  if (preferred && imageHasMediaRef(*preferred)) return preferred;
  for (const std::optional<vymodel::Image>* other : {&elem.originImage, &elem.largeImage, &elem.thumbImage}) {
    // Comparing addresses works because preferred refers to one of these same slots; it skips the
    // one already refused.
    if (other == &preferred || !*other) continue;
    if (imageHasMediaRef(**other)) return *other;
  }
  return std::nullopt;
}

AttachmentReadiness localAttachmentReadyReason(const vymodel::Message& msg, std::string_view path) {
  const std::string trimmed = text::Trimmed(path);
  if (trimmed.empty()) return {false, "empty"};
  if (msg_ex::isHTTPURL(trimmed)) return {false, "http"};
  struct stat st {};
  // stat follows links, so a dangling link counts as missing, as does a path that cannot be
  // reached.
  if (::stat(trimmed.c_str(), &st) != 0) return {false, "missing"};
  if (msg.elemType == kElemFolder && !S_ISDIR(st.st_mode)) return {false, "not_dir"};
  return {true, "ok"};
}

}  // namespace pc::api_impl::msg_files
