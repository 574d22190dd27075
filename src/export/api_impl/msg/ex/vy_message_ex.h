// The host layer's own facts about a message, kept in the message's extension (travels with it)
// and its local extension (stays on this device): the host element type where the content type
// cannot say it (a folder is sent as a file), the forwarding origin, object ids, local media paths,
// transfer sessions, read flags, the received translation and the prompt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_ex {

inline constexpr int16_t kElemImage = 3;
inline constexpr int16_t kElemSound = 4;
inline constexpr int16_t kElemVideo = 5;
inline constexpr int16_t kElemFile = 6;
inline constexpr int16_t kElemFolder = 17;

// Media sub types: image 1 origin, 2 large, anything else the thumbnail; video 4 the cover,
// anything else the video itself.
inline constexpr int32_t kSubOrigin = 1;
inline constexpr int32_t kSubLarge = 2;
inline constexpr int32_t kSubCover = 4;

struct VYMessageEx {
  int16_t vyElemType = 0;
  std::string fwdFromMsgId;
  std::vector<std::string> objectIds;
  std::string thumbLocalPath;
  std::string largeLocalPath;
  std::string originLocalPath;
  std::string coverLocalPath;
  std::string videoLocalPath;
  std::string fileLocalPath;
  std::string folderLocalPath;
  std::string soundLocalPath;
  // Transfer sessions by object, owned by the media transfers: carried byte for byte.
  jsonx::Raw uploadChunkResult;
  jsonx::Raw downloadChunkResult;
  bool needReadReceipt = false;
  int16_t peerRead = 0;
  int16_t selfRead = 0;
  bool isTranslate = false;
  std::optional<vymodel::TranslateItem> translateItem;
  std::optional<vymodel::Prompt> prompt;

  PC_JSONX_FIELDS(VYMessageEx, PC_JX(vyElemType, jsonx::kOpt), PC_JX(fwdFromMsgId, jsonx::kOpt),
                  PC_JX(objectIds, jsonx::kOpt), PC_JX(thumbLocalPath, jsonx::kOpt),
                  PC_JX(largeLocalPath, jsonx::kOpt), PC_JX(originLocalPath, jsonx::kOpt),
                  PC_JX(coverLocalPath, jsonx::kOpt), PC_JX(videoLocalPath, jsonx::kOpt),
                  PC_JX(fileLocalPath, jsonx::kOpt), PC_JX(folderLocalPath, jsonx::kOpt),
                  PC_JX(soundLocalPath, jsonx::kOpt), PC_JX(uploadChunkResult, jsonx::kOpt),
                  PC_JX(downloadChunkResult, jsonx::kOpt), PC_JX(needReadReceipt, jsonx::kOpt),
                  PC_JX(peerRead, jsonx::kOpt), PC_JX(selfRead, jsonx::kOpt), PC_JX(isTranslate, jsonx::kOpt),
                  PC_JX(translateItem, jsonx::kOpt), PC_JX(prompt, jsonx::kOpt))
};

// Every field empty: type 0, no ids, no paths, chunk maps without entries, flags off, no records.
bool isVYMessageExEmpty(const VYMessageEx& ex);
// "" for an empty record.
std::string marshalVYMessageEx(const VYMessageEx& ex);
// The record of a text; none when blank, unreadable or empty.
std::optional<VYMessageEx> parseVYMessageExData(std::string_view text);
// As above, and the record must name an element type.
std::optional<VYMessageEx> parseVYLocalExData(std::string_view text);
// The record of a message's local extension (paths need no element type).
std::optional<VYMessageEx> parseVYLocalExFromMessage(const sdk_struct::MsgStruct* msg);
// The host element type the message's local extension, else its extension, names.
std::optional<int16_t> resolveVYMessageElemType(const sdk_struct::MsgStruct& msg);

// The record written over a stored local extension: the record's keys replace theirs (a key the
// record leaves empty goes), keys the record does not know (the engine's "revokeTime") stay.
std::string mergeVYMessageExIntoStored(std::string_view stored, const VYMessageEx& ex);

// One change of a stored local extension: the record decoded from `stored` (a text without a
// usable record starts from `elemType`, and a record without a type takes it), changed by `edit`,
// written over the stored text. Keys the edit leaves alone come back as they were read.
std::string editStoredLocalEx(std::string_view stored, int16_t elemType,
                              const std::function<void(VYMessageEx&)>& edit);

// A web address by its scheme, compared exactly after trimming ("HTTP://" is a local path).
bool isHTTPURL(std::string_view path);
// The trimmed path; "" when blank or a web address.
std::string sanitizeLocalPath(std::string_view path);

// A downloaded path (trimmed; "" when blank or a web address) put where its element and sub type
// say; a record without a type takes the element's.
void putDownloadPathIntoEx(VYMessageEx& ex, int16_t elemType, int32_t subType, std::string_view path);
// The stored local extension with a downloaded path put where its element and sub type say.
std::string mergeDownloadPathIntoLocalEx(std::string_view localEx, int16_t elemType, int32_t subType,
                                         std::string_view path);
// The local extension a host message about to be sent starts with.
VYMessageEx buildLocalExFromVYMessage(const vymodel::Message& msg);

void applyImageLocalPathsFromEx(vymodel::ImageElem& elem, const VYMessageEx& ex);
void applyVideoLocalPathsFromEx(vymodel::VideoElem& elem, const VYMessageEx& ex);

vymodel::FileElem buildFileElemFromOmbrix(const sdk_struct::MsgStruct& msg, std::string_view name, int64_t size);
vymodel::FolderElem buildFolderElemFromOmbrix(const sdk_struct::MsgStruct& msg, std::string_view name,
                                              int64_t size);
// A file-shaped message whose extension says folder becomes a folder message.
void normalizeFolderMessageShape(vymodel::Message& out, const sdk_struct::MsgStruct& msg);
// "[Folder]" and the trimmed folder name.
std::string folderMsgPreviewText(const sdk_struct::FileElem* elem);

// Paths that only this device's local extension may give: a copy of a message received from
// someone else (a quoted message) keeps web addresses and loses every local path.
void dropSenderLocalPaths(vymodel::Message& msg);

}  // namespace pc::api_impl::msg_ex
