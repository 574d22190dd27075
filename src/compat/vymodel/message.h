// The host's form of a message and its elements (filled by the message mapping).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/actions.h"

namespace pc::vymodel {

// Declared ahead because the types form a circle: TextElem and RefElem hold a jsonx::Box<Message>,
// and Message holds both of them in std::optional. std::optional needs a complete type, so the
// element structs have to stand before Message, and the boxed members are the ones that rely on
// this bare declaration.
struct Message;

// A second set of text, actions and atAccountInfoList, the three fields that TextElem and RefElem
// also have themselves. It must stay above both, since they hold it by value in an optional.
struct TextOrigin {
  std::string text;
  ActionList actions;
  std::string atAccountInfoList;
  PC_JSONX_FIELDS(TextOrigin, PC_JX(text), PC_JX(actions, jsonx::kOpt), PC_JX(atAccountInfoList, jsonx::kOpt))
};

// TextElem carries a list of these beside its ordinary ActionList. The two lists are separate
// fields, and nothing in the record keeps them in step.
struct I18nAction {
  std::string name;
  std::string text;
  std::string i18nText;
  std::string url;
  PC_JSONX_FIELDS(I18nAction, PC_JX(name, jsonx::kOpt), PC_JX(text, jsonx::kOpt), PC_JX(i18nText, jsonx::kOpt),
                  PC_JX(url, jsonx::kOpt))
};

struct TextElem {
  std::string text;
  bool trans = false;
  // Independent of trans: the record lets trans be true while origin is absent, so test the
  // optional itself before reading it.
  std::optional<TextOrigin> origin;
  std::string destLang;
  std::string srcLang;
  // One text value as far as this record is concerned. Code that needs the single entries has to
  // decode it separately.
  std::string atAccountInfoList;
  ActionList actions;
  std::string i18nText;
  std::vector<I18nAction> i18nActions;
  std::string refMsgId;
  // Boxed because a Message itself contains a TextElem, and a direct member would make the type
  // infinitely large. The record does not check that refMsgId equals the msgId of the boxed
  // message.
  jsonx::Box<Message> refMessage;
  PC_JSONX_FIELDS(TextElem, PC_JX(text), PC_JX(trans, jsonx::kOpt), PC_JX(origin, jsonx::kOpt),
                  PC_JX(destLang, jsonx::kOpt), PC_JX(srcLang, jsonx::kOpt), PC_JX(atAccountInfoList, jsonx::kOpt),
                  PC_JX(actions, jsonx::kOpt), PC_JX(i18nText, jsonx::kOpt), PC_JX(i18nActions, jsonx::kOpt),
                  PC_JX(refMsgId, jsonx::kOpt), PC_JX(refMessage, jsonx::kOpt))
};

struct TipsElem {
  std::string text;
  ActionList actions;
  std::string sourceText;
  // A plain integer has no state for "absent", so 0 may be the default or a value that was sent.
  int64_t revokeTime = 0;
  PC_JSONX_FIELDS(TipsElem, PC_JX(text), PC_JX(actions, jsonx::kOpt), PC_JX(sourceText, jsonx::kOpt),
                  PC_JX(revokeTime, jsonx::kOpt))
};

struct NoticeElem {
  std::string text;
  bool hasMore = false;
  PC_JSONX_FIELDS(NoticeElem, PC_JX(text), PC_JX(hasMore, jsonx::kOpt))
};

struct CustomElem {
  std::string customId;
  std::string summary;
  // Kept as jsonx::Raw instead of a typed struct, so this header fixes no layout for it and the
  // code that uses the element has to interpret it.
  jsonx::Raw customData;
  PC_JSONX_FIELDS(CustomElem, PC_JX(customId), PC_JX(summary), PC_JX(customData, jsonx::kOpt))
};

// Every field is marked kOpt, so a present fileElem promises nothing about its content: check the
// path or object identifier that is needed before using it.
struct FileElem {
  std::string fileName;
  int64_t fileSize = 0;
  std::string objectId;
  std::string providerId;
  std::string originMd5;
  std::string path;
  std::string localPath;
  PC_JSONX_FIELDS(FileElem, PC_JX(fileName, jsonx::kOpt), PC_JX(fileSize, jsonx::kOpt), PC_JX(objectId, jsonx::kOpt),
                  PC_JX(providerId, jsonx::kOpt), PC_JX(originMd5, jsonx::kOpt), PC_JX(path, jsonx::kOpt),
                  PC_JX(localPath, jsonx::kOpt))
};

// Has the same seven fields as FileElem but is a type of its own, so Message can hold it in a
// separate slot. There is no conversion between the two, and a field added to one does not appear
// in the other.
struct FolderElem {
  std::string fileName;
  int64_t fileSize = 0;
  std::string objectId;
  std::string providerId;
  std::string originMd5;
  std::string path;
  std::string localPath;
  PC_JSONX_FIELDS(FolderElem, PC_JX(fileName, jsonx::kOpt), PC_JX(fileSize, jsonx::kOpt),
                  PC_JX(objectId, jsonx::kOpt), PC_JX(providerId, jsonx::kOpt), PC_JX(originMd5, jsonx::kOpt),
                  PC_JX(path, jsonx::kOpt), PC_JX(localPath, jsonx::kOpt))
};

// The object reference is spread over objectId, providerId and objectKey as flat members. To use
// AvatarRef::IsEmpty on it, the provider and the key must first be copied into an AvatarRef.
struct Image {
  std::string objectId;
  std::string providerId;
  std::string objectKey;
  std::string originMd5;
  int16_t imageType = 0;
  int64_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::string path;
  std::string url;
  std::string fileType;
  std::string fileKey;
  PC_JSONX_FIELDS(Image, PC_JX(objectId, jsonx::kOpt), PC_JX(providerId, jsonx::kOpt), PC_JX(objectKey, jsonx::kOpt),
                  PC_JX(originMd5, jsonx::kOpt), PC_JX(imageType, jsonx::kOpt), PC_JX(size, jsonx::kOpt),
                  PC_JX(width, jsonx::kOpt), PC_JX(height, jsonx::kOpt), PC_JX(path, jsonx::kOpt),
                  PC_JX(url, jsonx::kOpt), PC_JX(fileType, jsonx::kOpt), PC_JX(fileKey, jsonx::kOpt))
};

// Each size is optional by itself, so an element may hold a thumbnail and no original. The three
// digests here stand beside the originMd5 inside each Image, and the record does not enforce that
// they agree.
struct ImageElem {
  std::string thumbOriginMd5;
  std::string largeOriginMd5;
  std::string originMd5;
  std::optional<Image> thumbImage;
  std::optional<Image> largeImage;
  std::optional<Image> originImage;
  PC_JSONX_FIELDS(ImageElem, PC_JX(thumbOriginMd5, jsonx::kOpt), PC_JX(largeOriginMd5, jsonx::kOpt),
                  PC_JX(originMd5, jsonx::kOpt), PC_JX(thumbImage, jsonx::kOpt), PC_JX(largeImage, jsonx::kOpt),
                  PC_JX(originImage, jsonx::kOpt))
};

// Refers to its stored object by objectId and providerId, as FileElem does. There is no objectKey,
// so an AvatarRef built from it would count as empty.
struct SoundElem {
  std::string path;
  std::string objectId;
  std::string providerId;
  std::string originMd5;
  int64_t duration = 0;
  int64_t dataSize = 0;
  std::string url;
  PC_JSONX_FIELDS(SoundElem, PC_JX(path, jsonx::kOpt), PC_JX(objectId, jsonx::kOpt), PC_JX(providerId, jsonx::kOpt),
                  PC_JX(originMd5, jsonx::kOpt), PC_JX(duration, jsonx::kOpt), PC_JX(dataSize, jsonx::kOpt),
                  PC_JX(url, jsonx::kOpt))
};

// Describes two stored objects, the video and its cover, each with its own identifier, provider
// and digest. The cover alone also has an object key, so a complete AvatarRef can be built for the
// cover but not for the video.
struct VideoElem {
  std::string videoPath;
  std::string snapshotPath;
  int64_t videoSize = 0;
  int64_t snapshotSize = 0;
  int64_t duration = 0;
  int64_t snapshotWidth = 0;
  int64_t snapshotHeight = 0;
  std::string videoType;
  std::string videoObjectId;
  std::string coverObjectId;
  std::string videoProviderId;
  std::string coverProviderId;
  std::string coverObjectKey;
  std::string videoOriginMd5;
  std::string coverOriginMd5;
  PC_JSONX_FIELDS(VideoElem, PC_JX(videoPath, jsonx::kOpt), PC_JX(snapshotPath, jsonx::kOpt),
                  PC_JX(videoSize, jsonx::kOpt), PC_JX(snapshotSize, jsonx::kOpt), PC_JX(duration, jsonx::kOpt),
                  PC_JX(snapshotWidth, jsonx::kOpt), PC_JX(snapshotHeight, jsonx::kOpt), PC_JX(videoType, jsonx::kOpt),
                  PC_JX(videoObjectId, jsonx::kOpt), PC_JX(coverObjectId, jsonx::kOpt),
                  PC_JX(videoProviderId, jsonx::kOpt), PC_JX(coverProviderId, jsonx::kOpt),
                  PC_JX(coverObjectKey, jsonx::kOpt), PC_JX(videoOriginMd5, jsonx::kOpt),
                  PC_JX(coverOriginMd5, jsonx::kOpt))
};

struct LocationElem {
  std::string title;
  std::string desc;
  // Zero is a real coordinate, so longitude 0 and latitude 0 cannot be told from values that were
  // never set.
  double longitude = 0;
  double latitude = 0;
  PC_JSONX_FIELDS(LocationElem, PC_JX(title, jsonx::kOpt), PC_JX(desc, jsonx::kOpt), PC_JX(longitude, jsonx::kOpt),
                  PC_JX(latitude, jsonx::kOpt))
};

// Overlaps with TextElem but has no i18n fields, and its text is marked kOpt where TextElem's is
// not. The boxed refMessage breaks the same type circle as there.
struct RefElem {
  std::string text;
  bool trans = false;
  std::optional<TextOrigin> origin;
  std::string destLang;
  std::string srcLang;
  ActionList actions;
  jsonx::Box<Message> refMessage;
  std::string refMsgId;
  std::string atAccountInfoList;
  PC_JSONX_FIELDS(RefElem, PC_JX(text, jsonx::kOpt), PC_JX(trans, jsonx::kOpt), PC_JX(origin, jsonx::kOpt),
                  PC_JX(destLang, jsonx::kOpt), PC_JX(srcLang, jsonx::kOpt), PC_JX(actions, jsonx::kOpt),
                  PC_JX(refMessage, jsonx::kOpt), PC_JX(refMsgId, jsonx::kOpt),
                  PC_JX(atAccountInfoList, jsonx::kOpt))
};

// Holds the source text as a flat originText, not as a TextOrigin, so it has no place for actions.
// The outcome is spread over status, errCode and errMsg, which the record does not tie together.
struct TranslateItem {
  int16_t status = 0;
  std::string text;
  std::string originText;
  std::string atAccountInfoList;
  std::string showLang;
  std::string destLang;
  std::string srcLang;
  std::string errMsg;
  int32_t errCode = 0;
  PC_JSONX_FIELDS(TranslateItem, PC_JX(status, jsonx::kOpt), PC_JX(text, jsonx::kOpt), PC_JX(originText, jsonx::kOpt),
                  PC_JX(atAccountInfoList, jsonx::kOpt), PC_JX(showLang, jsonx::kOpt), PC_JX(destLang, jsonx::kOpt),
                  PC_JX(srcLang, jsonx::kOpt), PC_JX(errMsg, jsonx::kOpt), PC_JX(errCode, jsonx::kOpt))
};

struct Prompt {
  std::string text;
  std::string langKey;
  ActionList actions;
  PC_JSONX_FIELDS(Prompt, PC_JX(text), PC_JX(langKey, jsonx::kOpt), PC_JX(actions, jsonx::kOpt))
};

// One flat record for every kind of message: identity, sequence numbers and flags, then an
// optional slot for each kind of element. elemType is a plain number that the record does not tie
// to the slots, so test a slot before dereferencing it, whatever elemType says. Several slots can
// be set at once.
struct Message {
  std::string msgId;
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int64_t timestamp = 0;
  std::string sender;
  int64_t tSeq = 0;
  int64_t uiSeq = 0;
  int16_t status = 0;
  bool isSelf = false;
  bool isRemind = false;
  std::string groupName;
  int16_t elemType = 0;
  bool isFwd = false;
  std::string fwdFromMsgId;
  bool isTranslate = false;
  std::string atUserList;
  std::optional<TextElem> textElem;
  std::optional<TipsElem> tipsElem;
  std::optional<NoticeElem> noticeElem;
  std::optional<CustomElem> customElem;
  std::optional<FileElem> fileElem;
  std::optional<FolderElem> folderElem;
  std::optional<ImageElem> imageElem;
  std::optional<SoundElem> soundElem;
  std::optional<VideoElem> videoElem;
  std::optional<LocationElem> locationElem;
  std::optional<RefElem> refElem;
  std::optional<TranslateItem> translateItem;
  std::optional<Prompt> prompt;
  std::string nickName;
  // Held by value and not marked kOpt, unlike the elements above, so it is there even without a
  // picture. Use IsEmpty to find out whether it names an object.
  AvatarRef senderAvatar;
  int64_t clientTime = 0;
  bool roleMarkShow = false;
  // The default 0 is none of the roles RoleFromRelation returns (100, 60 or 20), so it can be told
  // from a role that was worked out.
  int32_t groupRole = 0;
  bool needReadReceipt = false;
  int16_t peerRead = 0;
  int16_t selfRead = 0;
  // A new member must be listed here too, or it takes no part in the JSON. The entries give only
  // member names, so renaming a member also changes its key for the host.
  PC_JSONX_FIELDS(Message, PC_JX(msgId), PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType),
                  PC_JX(timestamp), PC_JX(sender), PC_JX(tSeq), PC_JX(uiSeq), PC_JX(status), PC_JX(isSelf),
                  PC_JX(isRemind), PC_JX(groupName, jsonx::kOpt), PC_JX(elemType), PC_JX(isFwd, jsonx::kOpt),
                  PC_JX(fwdFromMsgId, jsonx::kOpt), PC_JX(isTranslate, jsonx::kOpt), PC_JX(atUserList, jsonx::kOpt),
                  PC_JX(textElem, jsonx::kOpt), PC_JX(tipsElem, jsonx::kOpt), PC_JX(noticeElem, jsonx::kOpt),
                  PC_JX(customElem, jsonx::kOpt), PC_JX(fileElem, jsonx::kOpt), PC_JX(folderElem, jsonx::kOpt),
                  PC_JX(imageElem, jsonx::kOpt), PC_JX(soundElem, jsonx::kOpt), PC_JX(videoElem, jsonx::kOpt),
                  PC_JX(locationElem, jsonx::kOpt), PC_JX(refElem, jsonx::kOpt), PC_JX(translateItem, jsonx::kOpt),
                  PC_JX(prompt, jsonx::kOpt), PC_JX(nickName, jsonx::kOpt), PC_JX(senderAvatar),
                  PC_JX(clientTime, jsonx::kOpt), PC_JX(roleMarkShow, jsonx::kOpt), PC_JX(groupRole, jsonx::kOpt),
                  PC_JX(needReadReceipt, jsonx::kOpt), PC_JX(peerRead, jsonx::kOpt), PC_JX(selfRead, jsonx::kOpt))
};

// The one-line summary of a custom element for list previews, at most 30 code points.
std::string ResolveCustomSummary(const CustomElem* elem);

}  // namespace pc::vymodel
