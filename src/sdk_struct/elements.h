// The content elements of an engine message: one record per content kind, each with its JSON keys.
// Their JSON is the message's content, in the local row and (encrypted) on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/actions.h"
#include "compat/vymodel/ids.h"
#include "compat/vymodel/message.h"
#include "tools/jsonx/jsonx.h"

namespace pc::sdk_struct {

// Declared ahead because AtTextElem and MergeElem hold messages, while msg_struct.h, which defines
// the type, includes this header and so cannot be included back.
struct MsgStruct;

using jsonx::kOpt;

// Text is the one key without kOpt. The translation and reference fields all carry the flag, so a
// plain message needs nothing but its text.
struct TextElem {
  std::string Text;
  bool Trans = false;
  // The optional keeps "no origin given" apart from every value of TextOrigin, so no enumerator
  // has to stand for unset.
  std::optional<vymodel::TextOrigin> Origin;
  std::string DestLang;
  std::string SrcLang;
  std::vector<vymodel::TextAction> Actions;
  std::string I18nText;
  std::vector<vymodel::I18nAction> I18nActions;
  // One string despite the list in its name: to the JSON layer this is plain text, not an array,
  // and a reader has to parse it separately.
  std::string AtAccountInfoList;
  std::string RefMsgId;
  // RefMsgId and RefMessage are independent keys. Nothing in this record keeps them in step, so
  // code that changes one must see to the other.
  jsonx::Box<vymodel::Message> RefMessage;
  PC_JSONX_FIELDS(TextElem, jsonx::F("text", &Self::Text), jsonx::F("trans", &Self::Trans, kOpt),
                  jsonx::F("origin", &Self::Origin, kOpt), jsonx::F("destLang", &Self::DestLang, kOpt),
                  jsonx::F("srcLang", &Self::SrcLang, kOpt), jsonx::F("actions", &Self::Actions, kOpt),
                  jsonx::F("i18nText", &Self::I18nText, kOpt), jsonx::F("i18nActions", &Self::I18nActions, kOpt),
                  jsonx::F("atAccountInfoList", &Self::AtAccountInfoList, kOpt),
                  jsonx::F("refMsgId", &Self::RefMsgId, kOpt), jsonx::F("refMessage", &Self::RefMessage, kOpt))
};

// Describes one stored rendition of a picture; PictureElem holds up to three of these. The numbers
// have no kOpt flag while the strings do, and a size or dimension of 0 cannot be told from one
// that was not set.
struct PictureBaseInfo {
  std::string ObjectId;
  std::string ProviderId;
  std::string ObjectKey;
  std::string OriginMd5;
  std::string UUID;
  std::string Type;
  int64_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Url;
  PC_JSONX_FIELDS(PictureBaseInfo, jsonx::F("objectId", &Self::ObjectId, kOpt),
                  jsonx::F("providerId", &Self::ProviderId, kOpt), jsonx::F("objectKey", &Self::ObjectKey, kOpt),
                  jsonx::F("originMd5", &Self::OriginMd5, kOpt), jsonx::F("uuid", &Self::UUID, kOpt),
                  jsonx::F("type", &Self::Type, kOpt), jsonx::F("size", &Self::Size),
                  jsonx::F("width", &Self::Width), jsonx::F("height", &Self::Height),
                  jsonx::F("url", &Self::Url, kOpt))
};

// The three renditions are separate optionals, so any of them may be absent and a reader must test
// each before use.
struct PictureElem {
  std::string SourcePath;  // local file; never stored or sent
  std::optional<PictureBaseInfo> SourcePicture;
  std::optional<PictureBaseInfo> BigPicture;
  std::optional<PictureBaseInfo> SnapshotPicture;
  // The local path is listed like any other key, so this record alone does not keep it out of the
  // JSON; code that stores or sends the element has to clear it first.
  PC_JSONX_FIELDS(PictureElem, jsonx::F("sourcePath", &Self::SourcePath, kOpt),
                  jsonx::F("sourcePicture", &Self::SourcePicture, kOpt),
                  jsonx::F("bigPicture", &Self::BigPicture, kOpt),
                  jsonx::F("snapshotPicture", &Self::SnapshotPicture, kOpt))
};

// SoundBaseInfo is an alias of this type, so a field or key changed here changes the sender's
// input form as well.
struct SoundElem {
  std::string ObjectId;
  std::string ProviderId;
  std::string OriginMd5;
  std::string UUID;
  std::string SoundPath;  // local file; never stored or sent
  std::string SourceURL;
  int64_t DataSize = 0;
  // The record gives no unit, and the zero default also stands for a duration that was never set.
  int64_t Duration = 0;
  std::string SoundType;
  PC_JSONX_FIELDS(SoundElem, jsonx::F("objectId", &Self::ObjectId, kOpt),
                  jsonx::F("providerId", &Self::ProviderId, kOpt), jsonx::F("originMd5", &Self::OriginMd5, kOpt),
                  jsonx::F("uuid", &Self::UUID, kOpt), jsonx::F("soundPath", &Self::SoundPath, kOpt),
                  jsonx::F("sourceUrl", &Self::SourceURL, kOpt), jsonx::F("dataSize", &Self::DataSize),
                  jsonx::F("duration", &Self::Duration), jsonx::F("soundType", &Self::SoundType, kOpt))
};

// Covers two objects in one flat record, the video and its still image. The still's fields are
// split between the Cover and Snapshot prefixes: its object, provider, key and checksum use the
// first, its UUID, path, address, size and type the second. VideoBaseInfo is the same type, so
// changes reach the sender's input too.
struct VideoElem {
  std::string VideoPath;  // local file; never stored or sent
  std::string VideoObjectId;
  std::string CoverObjectId;
  std::string VideoProviderId;
  std::string CoverProviderId;
  std::string CoverObjectKey;
  std::string VideoOriginMd5;
  std::string CoverOriginMd5;
  std::string VideoUUID;
  std::string SnapshotUUID;
  std::string VideoURL;
  std::string VideoType;
  int64_t VideoSize = 0;
  int64_t Duration = 0;
  // The second local path of this record; clearing VideoPath alone before storing or sending
  // leaves this one in place.
  std::string SnapshotPath;  // local file; never stored or sent
  int64_t SnapshotSize = 0;
  std::string SnapshotURL;
  int32_t SnapshotWidth = 0;
  int32_t SnapshotHeight = 0;
  std::string SnapshotType;
  // Key spelling does not follow the member names evenly: VideoURL becomes "videoUrl" while
  // VideoUUID stays "videoUUID". The strings here are the format, so renaming a member is harmless
  // but changing a key is not.
  PC_JSONX_FIELDS(VideoElem, jsonx::F("videoPath", &Self::VideoPath, kOpt),
                  jsonx::F("videoObjectId", &Self::VideoObjectId, kOpt),
                  jsonx::F("coverObjectId", &Self::CoverObjectId, kOpt),
                  jsonx::F("videoProviderId", &Self::VideoProviderId, kOpt),
                  jsonx::F("coverProviderId", &Self::CoverProviderId, kOpt),
                  jsonx::F("coverObjectKey", &Self::CoverObjectKey, kOpt),
                  jsonx::F("videoOriginMd5", &Self::VideoOriginMd5, kOpt),
                  jsonx::F("coverOriginMd5", &Self::CoverOriginMd5, kOpt),
                  jsonx::F("videoUUID", &Self::VideoUUID, kOpt), jsonx::F("snapshotUUID", &Self::SnapshotUUID, kOpt),
                  jsonx::F("videoUrl", &Self::VideoURL, kOpt), jsonx::F("videoType", &Self::VideoType, kOpt),
                  jsonx::F("videoSize", &Self::VideoSize), jsonx::F("duration", &Self::Duration),
                  jsonx::F("snapshotPath", &Self::SnapshotPath, kOpt), jsonx::F("snapshotSize", &Self::SnapshotSize),
                  jsonx::F("snapshotUrl", &Self::SnapshotURL, kOpt), jsonx::F("snapshotWidth", &Self::SnapshotWidth),
                  jsonx::F("snapshotHeight", &Self::SnapshotHeight),
                  jsonx::F("snapshotType", &Self::SnapshotType, kOpt))
};

// FileName is kept apart from FilePath, so the name to show survives when the local path is
// cleared. FileBaseInfo is an alias of this type.
struct FileElem {
  std::string FilePath;  // local file; never stored or sent
  std::string ObjectId;
  std::string ProviderId;
  std::string OriginMd5;
  std::string UUID;
  std::string SourceURL;
  std::string FileName;
  int64_t FileSize = 0;
  std::string FileType;
  PC_JSONX_FIELDS(FileElem, jsonx::F("filePath", &Self::FilePath, kOpt), jsonx::F("objectId", &Self::ObjectId, kOpt),
                  jsonx::F("providerId", &Self::ProviderId, kOpt), jsonx::F("originMd5", &Self::OriginMd5, kOpt),
                  jsonx::F("uuid", &Self::UUID, kOpt), jsonx::F("sourceUrl", &Self::SourceURL, kOpt),
                  jsonx::F("fileName", &Self::FileName, kOpt), jsonx::F("fileSize", &Self::FileSize),
                  jsonx::F("fileType", &Self::FileType, kOpt))
};

// The sender's inputs for messages made from objects already uploaded: same fields and keys as the
// elements.
using SoundBaseInfo = SoundElem;
using VideoBaseInfo = VideoElem;
using FileBaseInfo = FileElem;

// Pairs a mentioned user with a nickname, so the mention can be shown without looking the user up.
struct AtInfo {
  std::string AtUserID;
  std::string GroupNickname;
  PC_JSONX_FIELDS(AtInfo, jsonx::F("atUserID", &Self::AtUserID, kOpt),
                  jsonx::F("groupNickname", &Self::GroupNickname, kOpt))
};

// AtUserList holds bare identifiers and AtUsersInfo adds nicknames. The two lists are filled
// independently and nothing here ties their order or length together, so match entries by
// identifier rather than by index.
struct AtTextElem {
  std::string Text;
  std::vector<std::string> AtUserList;
  std::vector<AtInfo> AtUsersInfo;
  // Must stay boxed: MsgStruct is incomplete at this point, and it holds an AtTextElem in turn, so
  // a quoted message can itself quote another.
  jsonx::Box<MsgStruct> QuoteMessage;
  // Written without kOpt, unlike the other keys of this element.
  bool IsAtSelf = false;
  PC_JSONX_FIELDS(AtTextElem, jsonx::F("text", &Self::Text, kOpt), jsonx::F("atUserList", &Self::AtUserList, kOpt),
                  jsonx::F("atUsersInfo", &Self::AtUsersInfo, kOpt),
                  jsonx::F("quoteMessage", &Self::QuoteMessage, kOpt), jsonx::F("isAtSelf", &Self::IsAtSelf))
};

// Marks a range of a text, as a start and a length. The record does not check the range against
// any text, so code that slices with it must test the bounds first: offset 8 with length 5 needs a
// text of at least 13 units.
struct MessageEntity {
  std::string Type;
  int32_t Offset = 0;
  int32_t Length = 0;
  std::string Url;
  std::string Ex;
  PC_JSONX_FIELDS(MessageEntity, jsonx::F("type", &Self::Type, kOpt), jsonx::F("offset", &Self::Offset),
                  jsonx::F("length", &Self::Length), jsonx::F("url", &Self::Url, kOpt),
                  jsonx::F("ex", &Self::Ex, kOpt))
};

// Carries whole messages inside one message. Those may hold merge elements themselves, so code
// that walks the tree has to expect nesting.
struct MergeElem {
  std::string Title;
  std::vector<std::string> AbstractList;
  // A vector may name an incomplete type as its element since C++17, but MsgStruct must be
  // complete before the vector's members are used. Code that builds, copies or encodes a MergeElem
  // therefore needs msg_struct.h.
  std::vector<MsgStruct> MultiMessage;
  std::vector<MessageEntity> MessageEntityList;
  PC_JSONX_FIELDS(MergeElem, jsonx::F("title", &Self::Title, kOpt),
                  jsonx::F("abstractList", &Self::AbstractList, kOpt),
                  jsonx::F("multiMessage", &Self::MultiMessage, kOpt),
                  jsonx::F("messageEntityList", &Self::MessageEntityList, kOpt))
};

// None of the keys has kOpt, unlike in most elements. The avatar stays a nested AvatarRef with its
// object identifier, whereas MsgStruct flattens the sender's avatar to two strings.
struct CardElem {
  std::string UserID;
  std::string Nickname;
  vymodel::AvatarRef Avatar;
  std::string Ex;
  PC_JSONX_FIELDS(CardElem, jsonx::F("userID", &Self::UserID), jsonx::F("nickname", &Self::Nickname),
                  jsonx::F("avatar", &Self::Avatar), jsonx::F("ex", &Self::Ex))
};

// Both coordinates default to 0 and have no kOpt flag, so an unset position looks the same as the
// real point 0, 0.
struct LocationElem {
  std::string Title;
  std::string Description;
  double Longitude = 0;
  double Latitude = 0;
  PC_JSONX_FIELDS(LocationElem, jsonx::F("title", &Self::Title, kOpt),
                  jsonx::F("description", &Self::Description, kOpt), jsonx::F("longitude", &Self::Longitude),
                  jsonx::F("latitude", &Self::Latitude))
};

// All three fields are plain strings to this layer; any structure inside them belongs to the
// application that sends the message and is neither parsed nor checked here.
struct CustomElem {
  std::string Data;
  std::string Description;
  std::string Extension;
  PC_JSONX_FIELDS(CustomElem, jsonx::F("data", &Self::Data, kOpt), jsonx::F("description", &Self::Description, kOpt),
                  jsonx::F("extension", &Self::Extension, kOpt))
};

// Its single key carries kOpt, so a typing message need not supply any text.
struct TypingElem {
  std::string MsgTips;
  PC_JSONX_FIELDS(TypingElem, jsonx::F("msgTips", &Self::MsgTips, kOpt))
};

// Index has no kOpt flag, so 0 is an ordinary value here and cannot signal that Data alone is
// meant.
struct FaceElem {
  int64_t Index = 0;
  std::string Data;
  PC_JSONX_FIELDS(FaceElem, jsonx::F("index", &Self::Index), jsonx::F("data", &Self::Data, kOpt))
};

// The entities refer to ranges of Text, so editing the text means recomputing their offsets.
struct AdvancedTextElem {
  std::string Text;
  std::vector<MessageEntity> MessageEntityList;
  PC_JSONX_FIELDS(AdvancedTextElem, jsonx::F("text", &Self::Text, kOpt),
                  jsonx::F("messageEntityList", &Self::MessageEntityList, kOpt))
};

// The key is "content", not "text" as in TextElem and AdvancedTextElem, and it has no kOpt flag.
struct MarkdownTextElem {
  std::string Content;
  PC_JSONX_FIELDS(MarkdownTextElem, jsonx::F("content", &Self::Content))
};

// Every content type without an element of its own; `Detail` is the notification's own JSON.
struct NotificationElem {
  // A string and not a nested object, so its quotes are escaped and it takes a second parse:
  // {"detail":"{\"a\":1}"} yields the text {"a":1}.
  std::string Detail;
  PC_JSONX_FIELDS(NotificationElem, jsonx::F("detail", &Self::Detail, kOpt))
};

// HasReadCount is stored beside the list and not derived from it, so code that adds a reader must
// update both.
struct GroupHasReadInfo {
  std::vector<std::string> HasReadUserIDList;
  int32_t HasReadCount = 0;
  int32_t GroupMemberCount = 0;
  PC_JSONX_FIELDS(GroupHasReadInfo, jsonx::F("hasReadUserIDList", &Self::HasReadUserIDList, kOpt),
                  jsonx::F("hasReadCount", &Self::HasReadCount), jsonx::F("groupMemberCount", &Self::GroupMemberCount))
};

// All four keys lack kOpt. The record is plain data and enforces no relation among the three
// counters, so guard against a Total of 0 before computing a percentage.
struct UploadProgress {
  int64_t Total = 0;
  int64_t Save = 0;
  int64_t Current = 0;
  std::string UploadID;
  PC_JSONX_FIELDS(UploadProgress, jsonx::F("total", &Self::Total), jsonx::F("save", &Self::Save),
                  jsonx::F("current", &Self::Current), jsonx::F("uploadID", &Self::UploadID))
};

// State that accompanies a message, whatever its content type. The first member has the same name
// as its type, which is why the type is written with its full path: the plain name would change
// meaning inside the class.
struct AttachedInfoElem {
  ::pc::sdk_struct::GroupHasReadInfo GroupHasReadInfo;
  bool IsPrivateChat = false;
  int32_t BurnDuration = 0;
  int64_t HasReadTime = 0;
  std::vector<MessageEntity> MessageEntityList;
  bool IsEncryption = false;
  bool InEncryptStatus = false;
  // Absent when there is no upload to describe, which differs from a present record with zero
  // counters. The JSON key is "uploadProgress", not the member's name.
  std::optional<UploadProgress> Progress;
  PC_JSONX_FIELDS(AttachedInfoElem, jsonx::F("groupHasReadInfo", &Self::GroupHasReadInfo),
                  jsonx::F("isPrivateChat", &Self::IsPrivateChat), jsonx::F("burnDuration", &Self::BurnDuration),
                  jsonx::F("hasReadTime", &Self::HasReadTime),
                  jsonx::F("messageEntityList", &Self::MessageEntityList, kOpt),
                  jsonx::F("isEncryption", &Self::IsEncryption), jsonx::F("inEncryptStatus", &Self::InEncryptStatus),
                  jsonx::F("uploadProgress", &Self::Progress, kOpt))
};

// Width and Height travel under the keys "x" and "y"; a reader that looks for "width" finds
// nothing.
struct ImageInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Type;
  int64_t Size = 0;
  PC_JSONX_FIELDS(ImageInfo, jsonx::F("x", &Self::Width), jsonx::F("y", &Self::Height),
                  jsonx::F("type", &Self::Type, kOpt), jsonx::F("size", &Self::Size))
};

}  // namespace pc::sdk_struct
