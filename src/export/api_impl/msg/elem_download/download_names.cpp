/*
 * Chooses the file name for a downloaded message element. A name requested by the host comes
 * first, then one derived from the element, then one made of message id and time; a video name
 * without an extension gets one at the end. Images are named by id and variant, while sounds and
 * videos use the last part of their path. A separate check limits which extensions are accepted.
 */
#include "export/api_impl/msg/elem_download/download_names.h"

#include <fmt/format.h>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_elem_download {
namespace {

constexpr std::string_view kDlNameZip = ".zip";

// The last element of a slash-separated path: "." for an empty path, "/" for one of slashes only.
std::string dlNameBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // After the trailing slashes are removed, only a path made of slashes is still "/". Otherwise
  // "a/b/" has become "a/b" and gives "b".
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Its last "." and what follows when no "/" follows ("" when there is none).
std::string_view dlNameRawExtension(std::string_view name) {
  // "a.tar.gz" gives ".gz", ".hidden" gives all of itself, and "a.b/c" gives nothing because the
  // dot belongs to a directory. The result is a view into `name` and is valid only as long as that
  // text.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name.substr(dot);
  return ext.find('/') == std::string_view::npos ? ext : std::string_view();
}

// Letter case is ignored, so a folder called "Photos.ZIP" does not get a second ending.
bool dlNameEndsWithZip(std::string_view name) {
  return name.size() >= kDlNameZip.size() && text::EqualFold(name.substr(name.size() - kDlNameZip.size()), kDlNameZip);
}

std::string dlNameOfElement(const vymodel::DownloadMsgElemOption& opt, const vymodel::Message& msg) {
  const int32_t sub = opt.elemSubType;
  switch (msg.elemType) {
    case msg_ex::kElemImage:
      return imageDownloadFileName(&opt, msg, sub);
    case msg_ex::kElemSound:
      return dlNameBase(msg.soundElem ? msg.soundElem->path : std::string());
    case msg_ex::kElemVideo:
      // The "." of an empty path is not a usable name; defaultDownloadFileName recognises it and
      // builds its own.
      if (!msg.videoElem) return dlNameBase("");
      return dlNameBase(sub == msg_ex::kSubCover ? msg.videoElem->snapshotPath : msg.videoElem->videoPath);
    case msg_ex::kElemFile:
      return msg.fileElem ? msg.fileElem->fileName : std::string();
    case msg_ex::kElemFolder: {
      std::string name = msg.folderElem ? msg.folderElem->fileName : std::string();
      if (!dlNameEndsWithZip(name)) name += kDlNameZip;
      return name;
    }
    default:
      return {};
  }
}

}  // namespace

std::string imageDownloadFileName(const vymodel::DownloadMsgElemOption* opt, const vymodel::Message& msg,
                                  int32_t subType) {
  // A subtype that is neither origin nor large is labelled as the thumbnail.
  const char* label = subType == msg_ex::kSubOrigin  ? "image_origin"
                      : subType == msg_ex::kSubLarge ? "image_large"
                                                     : "image_thumb";
  std::string ext;
  if (msg.imageElem) {
    if (auto image = msg_files::resolveImageBySubType(*msg.imageElem, subType)) {
      for (const std::string* source : {&image->path, &image->url}) {
        const std::string_view e = dlNameRawExtension(dlNameBase(text::Trimmed(*source)));
        if (!e.empty() && e != ".") {
          ext = std::string(e);
          break;
        }
      }
    }
  }
  if (ext.empty()) ext = ".jpg";
  // The id in the options takes precedence over the message's own. With "m1", the large variant
  // and the default extension, the name is "m1_image_large.jpg"; without either id it is
  // "image_large.jpg".
  std::string msgId = opt ? text::Trimmed(opt->msgId) : std::string();
  if (msgId.empty()) msgId = text::Trimmed(msg.msgId);
  if (msgId.empty()) return std::string(label) + ext;
  return msgId + "_" + label + ext;
}

std::string defaultDownloadFileName(const vymodel::DownloadMsgElemOption& opt, const vymodel::Message& msg,
                                    int64_t nowMs) {
  std::string name = !opt.newFileName.empty() ? opt.newFileName : dlNameOfElement(opt, msg);
  // Covers the empty name as well as the two placeholders dlNameBase can return. Id "m1" at time
  // 1000 gives "m1_1000".
  if (name.empty() || name == "." || name == "/") name = fmt::format("{}_{}", opt.msgId, nowMs);
  // Runs after the fallback, so that name gets an extension too: "m1_1000" becomes "m1_1000.mp4"
  // when the video has no type. A requested name such as "clip" is completed in the same way.
  if (msg.elemType == msg_ex::kElemVideo && dlNameRawExtension(name).empty()) {
    if (opt.elemSubType == msg_ex::kSubCover) {
      name += ".jpg";
    } else {
      std::string type = text::ToLowerAscii(text::Trimmed(msg.videoElem ? msg.videoElem->videoType : std::string()));
      // The type may come with or without its dot: both ".MOV" and "mov" end as ".mov".
      if (!type.empty() && type.front() == '.') type.erase(0, 1);
      name += "." + (type.empty() ? std::string("mp4") : type);
    }
  }
  return name;
}

std::string boundedDownloadExtension(std::string_view name) {
  const std::string_view ext = dlNameRawExtension(name);
  // The size includes the dot, hence the added 1 at the upper bound; a lone "." is below the lower
  // one.
  if (ext.size() < 2 || ext.size() > kMaxDownloadExtension + 1) return {};
  for (char ch : ext.substr(1)) {
    // Only ASCII letters and digits are accepted. One other character rejects the whole extension
    // instead of being dropped, so ".mp-4" gives an empty result.
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!plain) return {};
  }
  return std::string(ext);
}

}  // namespace pc::api_impl::msg_elem_download
