// The engine's record of one message and the small records that travel with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/ids.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/elements.h"
#include "tools/jsonx/jsonx.h"

namespace pc::jsonx {
// The offline-push record keeps the schema's own JSON form inside the engine record.
template <>
struct Codec<protocol::sdkws::OfflinePushInfo> {
  // Accepts an object or null; other kinds, and objects the schema decoder rejects, are reported
  // through c and return false.
  static bool Read(Val v, protocol::sdkws::OfflinePushInfo& out, Ctx& c);
  // Embeds the schema's JSON text as a raw value, not as a quoted string, which is what lets Read
  // hand the raw object straight back to the same runtime.
  static void Write(Writer& w, const protocol::sdkws::OfflinePushInfo& v);
  // A record that exists is never empty, even with all its fields unset; absence is expressed by
  // the optional around it in MsgStruct.
  static bool IsEmpty(const protocol::sdkws::OfflinePushInfo&) { return false; }
};
}  // namespace pc::jsonx

namespace pc::sdk_struct {

// Content types with an element of their own; every other type carries a NotificationElem.
namespace content_type {
// The numbers are message format, shared with stored rows and peers, so they must not be
// renumbered. The sequence has gaps: 111, 112, 114 and 116 have no constant here.
inline constexpr int32_t Text = 101;
inline constexpr int32_t Picture = 102;
inline constexpr int32_t Sound = 103;
inline constexpr int32_t Video = 104;
inline constexpr int32_t File = 105;
inline constexpr int32_t AtText = 106;
// The matching element is spelled MergeElem, without the final r.
inline constexpr int32_t Merger = 107;
inline constexpr int32_t Card = 108;
inline constexpr int32_t Location = 109;
inline constexpr int32_t Custom = 110;
inline constexpr int32_t Typing = 113;
inline constexpr int32_t Face = 115;
inline constexpr int32_t AdvancedText = 117;
inline constexpr int32_t MarkdownText = 118;
// Types 119 and 120 have no element box of their own name in MsgStruct, unlike the types above.
inline constexpr int32_t CustomMsgNotTriggerConversation = 119;
inline constexpr int32_t CustomMsgOnlineOnly = 120;
}  // namespace content_type

// One message with its envelope, its raw content and a box for each possible element. The content
// type tells which element box applies, so readers should choose by it and still test the box
// before use. Messages can nest through MergeElem and AtTextElem.
struct MsgStruct {
  std::string ClientMsgID;
  std::string ServerMsgID;
  int64_t CreateTime = 0;
  // The sort key of SortNewMsgList; a message left at 0 sorts ahead of those with a positive time.
  int64_t SendTime = 0;
  int32_t SessionType = 0;
  std::string SpaceId;
  std::string SendID;
  std::string RecvID;
  int32_t MsgFrom = 0;
  int32_t ContentType = 0;
  int32_t SenderPlatformID = 0;
  std::string SenderNickname;
  // Together with ObjectKey this is the sender's avatar in flat form. Change both through
  // SetSenderAvatarRef, since a new key under the old provider would name a different object.
  std::string ProviderId;
  std::string ObjectKey;
  int32_t MsgKind = 0;
  std::string GroupID;
  std::string Content;  // plain element JSON until decoded, then empty
  // Appears in JSON as "tSeq", not "seq"; MessageRevoked uses the same key.
  int64_t Seq = 0;
  int64_t UiSeq = 0;
  bool IsRead = false;
  int32_t Status = 0;
  // Uses the Codec specialization above, which has to be declared before this record's field list
  // needs it.
  std::optional<protocol::sdkws::OfflinePushInfo> OfflinePush;
  // Text form, separate from the typed AttachedInfoElem below. They are two JSON keys, and
  // changing one does not update the other.
  std::string AttachedInfo;
  std::string Ex;
  std::string LocalEx;
  // From here on the members share the names of their types, so each type is written with its full
  // path; a plain name would refer to the member once declared.
  jsonx::Box<::pc::sdk_struct::TextElem> TextElem;
  jsonx::Box<::pc::sdk_struct::CardElem> CardElem;
  jsonx::Box<::pc::sdk_struct::PictureElem> PictureElem;
  jsonx::Box<::pc::sdk_struct::SoundElem> SoundElem;
  jsonx::Box<::pc::sdk_struct::VideoElem> VideoElem;
  jsonx::Box<::pc::sdk_struct::FileElem> FileElem;
  // This box and the next can contain further MsgStruct values, so any recursive pass over a
  // message must descend into both.
  jsonx::Box<::pc::sdk_struct::MergeElem> MergeElem;
  jsonx::Box<::pc::sdk_struct::AtTextElem> AtTextElem;
  jsonx::Box<::pc::sdk_struct::FaceElem> FaceElem;
  jsonx::Box<::pc::sdk_struct::LocationElem> LocationElem;
  jsonx::Box<::pc::sdk_struct::CustomElem> CustomElem;
  jsonx::Box<::pc::sdk_struct::NotificationElem> NotificationElem;
  jsonx::Box<::pc::sdk_struct::AdvancedTextElem> AdvancedTextElem;
  jsonx::Box<::pc::sdk_struct::TypingElem> TypingElem;
  // Not selected by a content type: it can accompany any of the other elements.
  jsonx::Box<::pc::sdk_struct::AttachedInfoElem> AttachedInfoElem;
  jsonx::Box<::pc::sdk_struct::MarkdownTextElem> MarkdownTextElem;

  // The sender's avatar: provider and key of the message, no object identifier.
  vymodel::AvatarRef SenderAvatarRef() const;
  // Keeps the reference's provider and key; its object identifier is dropped.
  void SetSenderAvatarRef(const vymodel::AvatarRef& ref);

  // The list is kept by hand beside the members, so a new member stays out of the JSON until it is
  // added here. MsgKind is the one integer flagged kOpt. Identifier keys mix "ID" and "Id"
  // ("sendID", "spaceId"), and that spelling has to be kept exactly.
  PC_JSONX_FIELDS(
      MsgStruct, jsonx::F("clientMsgID", &Self::ClientMsgID, kOpt), jsonx::F("serverMsgID", &Self::ServerMsgID, kOpt),
      jsonx::F("createTime", &Self::CreateTime), jsonx::F("sendTime", &Self::SendTime),
      jsonx::F("sessionType", &Self::SessionType), jsonx::F("spaceId", &Self::SpaceId, kOpt),
      jsonx::F("sendID", &Self::SendID, kOpt), jsonx::F("recvID", &Self::RecvID, kOpt),
      jsonx::F("msgFrom", &Self::MsgFrom), jsonx::F("contentType", &Self::ContentType),
      jsonx::F("senderPlatformID", &Self::SenderPlatformID), jsonx::F("senderNickname", &Self::SenderNickname, kOpt),
      jsonx::F("providerId", &Self::ProviderId, kOpt), jsonx::F("objectKey", &Self::ObjectKey, kOpt),
      jsonx::F("msgKind", &Self::MsgKind, kOpt), jsonx::F("groupID", &Self::GroupID, kOpt),
      jsonx::F("content", &Self::Content, kOpt), jsonx::F("tSeq", &Self::Seq), jsonx::F("uiSeq", &Self::UiSeq),
      jsonx::F("isRead", &Self::IsRead), jsonx::F("status", &Self::Status),
      jsonx::F("offlinePush", &Self::OfflinePush, kOpt), jsonx::F("attachedInfo", &Self::AttachedInfo, kOpt),
      jsonx::F("ex", &Self::Ex, kOpt), jsonx::F("localEx", &Self::LocalEx, kOpt),
      jsonx::F("textElem", &Self::TextElem, kOpt), jsonx::F("cardElem", &Self::CardElem, kOpt),
      jsonx::F("pictureElem", &Self::PictureElem, kOpt), jsonx::F("soundElem", &Self::SoundElem, kOpt),
      jsonx::F("videoElem", &Self::VideoElem, kOpt), jsonx::F("fileElem", &Self::FileElem, kOpt),
      jsonx::F("mergeElem", &Self::MergeElem, kOpt), jsonx::F("atTextElem", &Self::AtTextElem, kOpt),
      jsonx::F("faceElem", &Self::FaceElem, kOpt), jsonx::F("locationElem", &Self::LocationElem, kOpt),
      jsonx::F("customElem", &Self::CustomElem, kOpt), jsonx::F("notificationElem", &Self::NotificationElem, kOpt),
      jsonx::F("advancedTextElem", &Self::AdvancedTextElem, kOpt), jsonx::F("typingElem", &Self::TypingElem, kOpt),
      jsonx::F("attachedInfoElem", &Self::AttachedInfoElem, kOpt),
      jsonx::F("markdownTextElem", &Self::MarkdownTextElem, kOpt))
};

// The revoke event's payload toward the host listener.
struct MessageRevoked {
  // Two people are described: the Revoker fields name who withdrew the message, the SourceMessage
  // fields who sent it. They can differ, so neither can replace the other.
  std::string SpaceId;
  std::string RevokerID;
  int32_t RevokerRole = 0;
  std::string ClientMsgID;
  int32_t ConvType = 0;
  std::string ConvId;
  std::string RevokerNickname;
  // When the message was withdrawn, as opposed to SourceMessageSendTime, which belongs to the
  // original message.
  int64_t RevokeTime = 0;
  int64_t SourceMessageSendTime = 0;
  std::string SourceMessageSendID;
  std::string SourceMessageSenderNickname;
  std::string SourceText;
  int32_t SessionType = 0;
  int64_t Seq = 0;
  int64_t UiSeq = 0;
  // The key here is "serverMsgId", while MsgStruct uses "serverMsgID", so the two JSON forms
  // cannot be read with one key.
  std::string ServerMsgId;
  std::string Ex;
  bool IsAdminRevoke = false;
  PC_JSONX_FIELDS(MessageRevoked, jsonx::F("spaceId", &Self::SpaceId, kOpt), jsonx::F("revokerID", &Self::RevokerID),
                  jsonx::F("revokerRole", &Self::RevokerRole), jsonx::F("clientMsgID", &Self::ClientMsgID),
                  jsonx::F("convType", &Self::ConvType, kOpt), jsonx::F("convId", &Self::ConvId, kOpt),
                  jsonx::F("revokerNickname", &Self::RevokerNickname), jsonx::F("revokeTime", &Self::RevokeTime),
                  jsonx::F("sourceMessageSendTime", &Self::SourceMessageSendTime),
                  jsonx::F("sourceMessageSendID", &Self::SourceMessageSendID),
                  jsonx::F("sourceMessageSenderNickname", &Self::SourceMessageSenderNickname),
                  jsonx::F("sourceText", &Self::SourceText, kOpt), jsonx::F("sessionType", &Self::SessionType),
                  jsonx::F("tSeq", &Self::Seq), jsonx::F("uiSeq", &Self::UiSeq),
                  jsonx::F("serverMsgId", &Self::ServerMsgId), jsonx::F("ex", &Self::Ex),
                  jsonx::F("isAdminRevoke", &Self::IsAdminRevoke))
};

// Messages to report, ordered by send time (oldest first) with SortNewMsgList.
using NewMsgList = std::vector<MsgStruct*>;
// Equal send times keep no defined order.
void SortNewMsgList(NewMsgList& list);

// Value of the "newMsgCome", "notification" and "syncFlag" commands (no JSON form).
struct CmdNewMsgComeToConversation {
  // A std::map iterates in key order, so batches are visited by sorted key and not by arrival.
  std::map<std::string, protocol::sdkws::PullMsgs> Msgs;
  int SyncFlag = 0;
};

// Holds the same kind of map as CmdNewMsgComeToConversation, with a total in place of the flag.
// Total is set separately and is not computed from Msgs.
struct CmdMsgSyncInReinstall {
  std::map<std::string, protocol::sdkws::PullMsgs> Msgs;
  int Total = 0;
};

// The engine configuration the core runtime hands over before the first sign-in.
struct IMConfig {
  std::string SystemType;
  // The default 0 lies outside the range 1 to 12 that FcmUpdateTokenReq::Check accepts, so a real
  // platform has to be filled in.
  int32_t PlatformID = 0;
  std::string ApiAddr;
  std::string WsAddr;
  std::string DataDir;
  uint32_t LogLevel = 0;
  std::string LogFilePath;
  // Off unless the host asks for it, as a default-built configuration leaves it false.
  bool StopGoroutineOnBackground = false;
};

}  // namespace pc::sdk_struct
