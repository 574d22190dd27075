/*
 * Reads, changes and writes the JSON record that the host layer keeps in a message's extension and
 * local extension, and moves local media paths between that record and the host's element structs.
 * Reading goes through parseVYMessageExData, which treats an empty record like no record; writing
 * goes through marshalVYMessageEx, which gives "" for one. mergeVYMessageExIntoStored adds the
 * care for keys of other writers, and editStoredLocalEx wraps read, change and merge into one
 * step. The functions keep no state between calls apart from a constant key list.
 */
#include "export/api_impl/msg/ex/vy_message_ex.h"

#include <nlohmann/json.hpp>

#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_ex {
namespace {

// A transfer map counts as holding entries only when it is an object with at least one key; text
// that is no JSON would be written as null, so it holds nothing either.
bool chunkMapEmpty(const jsonx::Raw& raw) {
  // The literal checks spare a parse for the plain spellings; other text, such as "{ }", is parsed
  // and then found to have no keys.
  const std::string_view t = text::TrimSpace(raw.text);
  if (t.empty() || t == "null" || t == "{}") return true;
  const auto j = jsonx::ParseTree<nlohmann::json>(t);
  return !j.is_object() || j.empty();
}

// The record as it is written: empty transfer maps are left out like every other empty field.
VYMessageEx forWriting(const VYMessageEx& ex) {
  // Works on a copy, so the caller's record keeps its transfer maps as they were.
  VYMessageEx out = ex;
  if (chunkMapEmpty(out.uploadChunkResult)) out.uploadChunkResult = {};
  if (chunkMapEmpty(out.downloadChunkResult)) out.downloadChunkResult = {};
  return out;
}

}  // namespace

bool isVYMessageExEmpty(const VYMessageEx& ex) {
  // Each field of the record has to be tested here. A record whose only content is a field left
  // out would be written as "" and read back as none, so the value would be lost.
  return ex.vyElemType == 0 && ex.fwdFromMsgId.empty() && ex.objectIds.empty() && ex.thumbLocalPath.empty() &&
         ex.largeLocalPath.empty() && ex.originLocalPath.empty() && ex.coverLocalPath.empty() &&
         ex.videoLocalPath.empty() && ex.fileLocalPath.empty() && ex.folderLocalPath.empty() &&
         ex.soundLocalPath.empty() && chunkMapEmpty(ex.uploadChunkResult) && chunkMapEmpty(ex.downloadChunkResult) &&
         !ex.needReadReceipt && ex.peerRead == 0 && ex.selfRead == 0 && !ex.isTranslate && !ex.translateItem &&
         !ex.prompt;
}

std::string marshalVYMessageEx(const VYMessageEx& ex) {
  if (isVYMessageExEmpty(ex)) return {};
  return jsonx::Write(forWriting(ex));
}

std::optional<VYMessageEx> parseVYMessageExData(std::string_view data) {
  const std::string_view t = text::TrimSpace(data);
  if (t.empty()) return std::nullopt;
  VYMessageEx ex;
  // Read gives back an error, so a true result means that the text could not be decoded.
  if (jsonx::Read(t, ex)) return std::nullopt;
  if (isVYMessageExEmpty(ex)) return std::nullopt;
  return ex;
}

std::optional<VYMessageEx> parseVYLocalExData(std::string_view data) {
  // A record with only a path, such as {"fileLocalPath":"/a"}, passes the first parse but is
  // refused here because its type is 0.
  auto ex = parseVYMessageExData(data);
  if (!ex || ex->vyElemType == 0) return std::nullopt;
  return ex;
}

std::optional<VYMessageEx> parseVYLocalExFromMessage(const sdk_struct::MsgStruct* msg) {
  if (!msg) return std::nullopt;
  return parseVYMessageExData(msg->LocalEx);
}

std::optional<int16_t> resolveVYMessageElemType(const sdk_struct::MsgStruct& msg) {
  // The local extension wins, but only when it names a type: a local record that holds just paths
  // falls through to the extension that came with the message.
  if (auto local = parseVYLocalExData(msg.LocalEx)) return local->vyElemType;
  if (auto ex = parseVYLocalExData(msg.Ex)) return ex->vyElemType;
  return std::nullopt;
}

std::string mergeVYMessageExIntoStored(std::string_view stored, const VYMessageEx& ex) {
  auto obj = jsonx::ParseTree<nlohmann::ordered_json>(text::TrimSpace(stored));
  // Text that is not a JSON object has no keys to keep, so the record alone becomes the new text.
  if (!obj.is_object()) return marshalVYMessageEx(ex);
  // Every key of the record is the record's to decide; the rest belongs to other writers.
  static const auto* const kOwnKeys = [] {
    // Built once on first use and left allocated, so no destructor runs at exit while another
    // thread may still be reading the list.
    auto* keys = new std::vector<std::string>();
    // These names must match the record's JSON fields. A record key missing here would survive
    // from the stored text and then stand twice in the result, once from each side.
    for (const char* k : {"vyElemType", "fwdFromMsgId", "objectIds", "thumbLocalPath", "largeLocalPath",
                          "originLocalPath", "coverLocalPath", "videoLocalPath", "fileLocalPath", "folderLocalPath",
                          "soundLocalPath", "uploadChunkResult", "downloadChunkResult", "needReadReceipt",
                          "peerRead", "selfRead", "isTranslate", "translateItem", "prompt"}) {
      keys->emplace_back(k);
    }
    return keys;
  }();
  // Erased even where the record's field is empty; this is how clearing a field reaches the stored
  // text.
  for (const auto& k : *kOwnKeys) obj.erase(k);
  const std::string own = marshalVYMessageEx(ex);
  if (!own.empty()) {
    // The record's own text keeps the transfer maps byte for byte; the foreign keys go after it.
    if (obj.empty()) return own;
    // Two objects are joined as text: {"peerRead":1} loses its last brace, {"revokeTime":5} its
    // first, giving {"peerRead":1,"revokeTime":5}. Both hold at least one key at this point, so
    // the comma always has something on each side. The replace handler keeps invalid UTF-8 in a
    // foreign value from throwing.
    std::string foreign = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return own.substr(0, own.size() - 1) + "," + foreign.substr(1);
  }
  // With an empty record only the foreign keys remain; without those either, the result is ""
  // rather than "{}".
  return obj.empty() ? std::string() : obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string editStoredLocalEx(std::string_view stored, int16_t elemType,
                              const std::function<void(VYMessageEx&)>& edit) {
  VYMessageEx record;
  if (auto read = parseVYMessageExData(stored)) record = std::move(*read);
  // The type is filled in before the edit runs, so the edit sees it and can still overrule it.
  if (record.vyElemType == 0) record.vyElemType = elemType;
  if (edit) edit(record);
  return mergeVYMessageExIntoStored(stored, record);
}

bool isHTTPURL(std::string_view path) {
  const std::string_view t = text::TrimSpace(path);
  return t.starts_with("http://") || t.starts_with("https://");
}

std::string sanitizeLocalPath(std::string_view path) {
  if (isHTTPURL(path)) return {};
  return text::Trimmed(path);
}

void putDownloadPathIntoEx(VYMessageEx& ex, int16_t elemType, int32_t subType, std::string_view path) {
  // A blank path or web address becomes "" and is still assigned below, which empties the slot
  // instead of keeping its old value.
  const std::string clean = sanitizeLocalPath(path);
  if (ex.vyElemType == 0) ex.vyElemType = elemType;
  // The slot follows the elemType argument, not the record's own type, which may already have been
  // set to something else. An unknown type changes no path.
  switch (elemType) {
    case kElemImage:
      (subType == kSubOrigin ? ex.originLocalPath : subType == kSubLarge ? ex.largeLocalPath : ex.thumbLocalPath) =
          clean;
      break;
    case kElemSound:
      ex.soundLocalPath = clean;
      break;
    case kElemVideo:
      (subType == kSubCover ? ex.coverLocalPath : ex.videoLocalPath) = clean;
      break;
    case kElemFile:
      ex.fileLocalPath = clean;
      break;
    case kElemFolder:
      ex.folderLocalPath = clean;
      break;
    default:
      break;
  }
}

std::string mergeDownloadPathIntoLocalEx(std::string_view localEx, int16_t elemType, int32_t subType,
                                         std::string_view path) {
  VYMessageEx ex;
  if (auto stored = parseVYMessageExData(localEx)) ex = std::move(*stored);
  putDownloadPathIntoEx(ex, elemType, subType, path);
  return marshalVYMessageEx(ex);
}

VYMessageEx buildLocalExFromVYMessage(const vymodel::Message& msg) {
  VYMessageEx ex;
  // The type and flags are copied for every message, so even an element without a local file gets
  // a record that names its type.
  ex.vyElemType = msg.elemType;
  ex.needReadReceipt = msg.needReadReceipt;
  ex.peerRead = msg.peerRead;
  ex.selfRead = msg.selfRead;
  ex.isTranslate = msg.isTranslate;
  ex.translateItem = msg.translateItem;
  ex.prompt = msg.prompt;
  switch (msg.elemType) {
    case kElemImage:
      if (msg.imageElem) {
        if (msg.imageElem->thumbImage) ex.thumbLocalPath = sanitizeLocalPath(msg.imageElem->thumbImage->path);
        if (msg.imageElem->largeImage) ex.largeLocalPath = sanitizeLocalPath(msg.imageElem->largeImage->path);
        if (msg.imageElem->originImage) ex.originLocalPath = sanitizeLocalPath(msg.imageElem->originImage->path);
      }
      break;
    case kElemSound:
      if (msg.soundElem) ex.soundLocalPath = sanitizeLocalPath(msg.soundElem->path);
      break;
    case kElemVideo:
      if (msg.videoElem) {
        ex.coverLocalPath = sanitizeLocalPath(msg.videoElem->snapshotPath);
        ex.videoLocalPath = sanitizeLocalPath(msg.videoElem->videoPath);
      }
      break;
    case kElemFile:
      if (msg.fileElem) {
        // The path field counts only when localPath is empty; the chosen one is then sanitized.
        ex.fileLocalPath =
            sanitizeLocalPath(!msg.fileElem->localPath.empty() ? msg.fileElem->localPath : msg.fileElem->path);
      }
      break;
    case kElemFolder:
      if (msg.folderElem) {
        ex.folderLocalPath =
            sanitizeLocalPath(!msg.folderElem->localPath.empty() ? msg.folderElem->localPath : msg.folderElem->path);
      }
      break;
    default:
      break;
  }
  return ex;
}

void applyImageLocalPathsFromEx(vymodel::ImageElem& elem, const VYMessageEx& ex) {
  const auto put = [](std::optional<vymodel::Image>& image, std::string_view path) {
    const std::string usable = sanitizeLocalPath(path);
    // With nothing usable recorded, the variant stays as it is: its path is not wiped, and a
    // missing variant is not created. A usable path does create one, so a downloaded variant shows
    // even when the message did not list it.
    if (usable.empty()) return;
    if (!image) image.emplace();
    image->path = usable;
  };
  put(elem.thumbImage, ex.thumbLocalPath);
  put(elem.largeImage, ex.largeLocalPath);
  put(elem.originImage, ex.originLocalPath);
}

void applyVideoLocalPathsFromEx(vymodel::VideoElem& elem, const VYMessageEx& ex) {
  // As with images, an empty record value leaves the element's current path in place, which may be
  // a web address.
  if (std::string cover = sanitizeLocalPath(ex.coverLocalPath); !cover.empty()) elem.snapshotPath = std::move(cover);
  if (std::string video = sanitizeLocalPath(ex.videoLocalPath); !video.empty()) elem.videoPath = std::move(video);
}

namespace {

// One body serves both files and folders, since the two element types share these field names; the
// flag only picks which recorded path is used.
template <class Elem>
Elem fileShapedElem(const sdk_struct::MsgStruct& msg, std::string_view name, int64_t size, bool folder) {
  Elem out;
  out.fileName = std::string(name);
  out.fileSize = size;
  if (const auto* file = (msg.FileElem ? &*msg.FileElem : nullptr)) {
    // The UUID stands in as object id when the message carries no ObjectId.
    out.objectId = text::Trimmed(!file->ObjectId.empty() ? file->ObjectId : file->UUID);
    out.providerId = text::Trimmed(file->ProviderId);
    out.originMd5 = text::Trimmed(file->OriginMd5);
  }
  // Paths are taken from the local extension alone. Without a record both stay empty, and with
  // one, path and localPath get the same value.
  if (auto ex = parseVYLocalExFromMessage(&msg)) {
    out.path = sanitizeLocalPath(folder ? ex->folderLocalPath : ex->fileLocalPath);
    out.localPath = out.path;
  }
  return out;
}

}  // namespace

vymodel::FileElem buildFileElemFromOmbrix(const sdk_struct::MsgStruct& msg, std::string_view name, int64_t size) {
  return fileShapedElem<vymodel::FileElem>(msg, name, size, false);
}

vymodel::FolderElem buildFolderElemFromOmbrix(const sdk_struct::MsgStruct& msg, std::string_view name,
                                              int64_t size) {
  return fileShapedElem<vymodel::FolderElem>(msg, name, size, true);
}

void normalizeFolderMessageShape(vymodel::Message& out, const sdk_struct::MsgStruct& msg) {
  // A message that names no type, or another type than folder, is left untouched.
  const auto type = resolveVYMessageElemType(msg);
  if (!type || *type != kElemFolder) return;
  out.elemType = kElemFolder;
  std::string name = msg.FileElem ? msg.FileElem->FileName : std::string();
  int64_t size = msg.FileElem ? msg.FileElem->FileSize : 0;
  // Values already on the host element win over the engine's, each on its own: an engine size of
  // 10 with a host name "docs" and host size 0 gives "docs" and 10.
  const auto takeFrom = [&](const auto& elem) {
    if (!elem.fileName.empty()) name = elem.fileName;
    if (elem.fileSize >= 1) size = elem.fileSize;
  };
  // An existing folder element is preferred; the file element is asked only when there is none.
  if (out.folderElem) takeFrom(*out.folderElem);
  else if (out.fileElem) takeFrom(*out.fileElem);
  // This replaces the whole folder element, so the name and size have to be collected before it.
  // The file element goes afterwards, leaving a single media element for the folder.
  out.folderElem = buildFolderElemFromOmbrix(msg, name, size);
  out.fileElem.reset();
}

std::string folderMsgPreviewText(const sdk_struct::FileElem* elem) {
  std::string out = i18n::T("msg_preview_folder");
  if (elem) out += text::Trimmed(elem->FileName);
  return out;
}

void dropSenderLocalPaths(vymodel::Message& msg) {
  if (msg.imageElem) {
    for (auto* image : {&msg.imageElem->thumbImage, &msg.imageElem->largeImage, &msg.imageElem->originImage}) {
      // Only the path is cleared; the variant itself and its other references stay, so the image
      // can still be fetched.
      if (*image) (*image)->path.clear();
    }
  }
  if (msg.soundElem) msg.soundElem->path.clear();
  if (msg.fileElem) {
    msg.fileElem->path.clear();
    msg.fileElem->localPath.clear();
  }
  if (msg.folderElem) {
    msg.folderElem->path.clear();
    msg.folderElem->localPath.clear();
  }
  if (msg.videoElem) {
    // These two fields can hold a web address instead of a local path, so they are tested before
    // being cleared.
    if (!isHTTPURL(msg.videoElem->videoPath)) msg.videoElem->videoPath.clear();
    if (!isHTTPURL(msg.videoElem->snapshotPath)) msg.videoElem->snapshotPath.clear();
  }
}

}  // namespace pc::api_impl::msg_ex
