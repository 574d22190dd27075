/*
 * Converts an engine message into the one the host shows. msgStructToVYMessage settles the
 * conversation and visibility first, copies the plain fields, and then lets the element fillers,
 * the folder step, the caller's optional steps and the remind fields write into the same result in
 * that order. The order matters, because later parts read what earlier ones set, such as elemType
 * and isSelf. Media elements join the sender's data with the local paths kept in the message's
 * local extension.
 */
#include "export/api_impl/msg/map/msg_to_host.h"

#include "export/api_impl/conv/item/conv_custom.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/media/object_meta/object_ids.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/map/msg_rules.h"
#include "export/api_impl/msg/tips/i18n_display.h"
#include "export/api_impl/msg/tips/notification_text.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_map {
namespace {

namespace ct = sdk_struct::content_type;

constexpr int32_t kContentAnnouncement = 1519;
constexpr int16_t kElemAnnouncement = 11;

// Only one level of quoting reaches the host: the quoted message loses its own quotes. A quote in
// someone else's message came from their device: its local paths mean nothing here.
vymodel::Message withoutQuotes(const vymodel::Message& quoted, bool receivedFromOthers) {
  // Works on a copy, so the engine message that holds the quote keeps its own nested quote and
  // paths.
  vymodel::Message copy = quoted;
  if (copy.textElem) {
    copy.textElem->refMessage = jsonx::Box<vymodel::Message>();
    copy.textElem->refMsgId.clear();
  }
  copy.refElem.reset();
  if (receivedFromOthers) msg_ex::dropSenderLocalPaths(copy);
  return copy;
}

// Options 1 and 2 both mute; 0, which stands in when there is no snapshot, does not.
bool muted(int32_t recvOpt) { return recvOpt == 1 || recvOpt == 2; }

std::optional<vymodel::Image> hostImage(const std::optional<sdk_struct::PictureBaseInfo>& in) {
  // A missing picture stays missing, so it can be told apart from a picture whose fields are
  // empty.
  if (!in) return std::nullopt;
  vymodel::Image out;
  out.objectId = media_object_meta::pictureObjectId(&*in);
  out.providerId = text::Trimmed(in->ProviderId);
  out.objectKey = text::Trimmed(in->ObjectKey);
  out.originMd5 = text::Trimmed(in->OriginMd5);
  out.size = in->Size;
  out.width = in->Width;
  out.height = in->Height;
  out.url = in->Url;
  return out;
}

std::string originMd5Of(const std::optional<sdk_struct::PictureBaseInfo>& in) {
  return in ? text::Trimmed(in->OriginMd5) : std::string();
}

vymodel::ImageElem hostImageElem(const sdk_struct::PictureElem& in, const std::optional<msg_ex::VYMessageEx>& local) {
  vymodel::ImageElem out;
  out.originImage = hostImage(in.SourcePicture);
  out.largeImage = hostImage(in.BigPicture);
  out.thumbImage = hostImage(in.SnapshotPicture);
  // The hashes are repeated beside the images, where a missing picture gives an empty text.
  out.originMd5 = originMd5Of(in.SourcePicture);
  out.largeOriginMd5 = originMd5Of(in.BigPicture);
  out.thumbOriginMd5 = originMd5Of(in.SnapshotPicture);
  if (local) msg_ex::applyImageLocalPathsFromEx(out, *local);
  return out;
}

vymodel::SoundElem hostSoundElem(const sdk_struct::SoundElem& in, const std::optional<msg_ex::VYMessageEx>& local) {
  vymodel::SoundElem out;
  // The path comes from the local record alone and stays empty without one; the sender's SourceURL
  // is handed over as `url`, not as a path.
  if (local) out.path = msg_ex::sanitizeLocalPath(local->soundLocalPath);
  out.objectId = media_object_meta::soundObjectId(&in);
  out.providerId = text::Trimmed(in.ProviderId);
  out.originMd5 = text::Trimmed(in.OriginMd5);
  out.duration = in.Duration;
  out.dataSize = in.DataSize;
  out.url = in.SourceURL;
  return out;
}

// The sender's addresses only when they are web addresses: a sender's file path is no file here.
std::string senderAddress(const std::string& url) { return msg_ex::isHTTPURL(url) ? url : std::string(); }

vymodel::VideoElem hostVideoElem(const sdk_struct::VideoElem& in, const std::optional<msg_ex::VYMessageEx>& local) {
  vymodel::VideoElem out;
  out.videoSize = in.VideoSize;
  out.snapshotSize = in.SnapshotSize;
  out.duration = in.Duration;
  out.snapshotWidth = in.SnapshotWidth;
  out.snapshotHeight = in.SnapshotHeight;
  out.videoType = text::Trimmed(in.VideoType);
  out.videoProviderId = text::Trimmed(in.VideoProviderId);
  out.coverProviderId = text::Trimmed(in.CoverProviderId);
  out.coverObjectKey = text::Trimmed(in.CoverObjectKey);
  out.videoOriginMd5 = text::Trimmed(in.VideoOriginMd5);
  out.coverOriginMd5 = text::Trimmed(in.CoverOriginMd5);
  out.videoObjectId = media_object_meta::videoObjectIdFromElem(&in);
  out.coverObjectId = media_object_meta::coverObjectIdFromElem(&in);
  // Set before the local paths are applied; in the reverse order the sender's addresses would
  // overwrite the paths of files on this device.
  out.videoPath = senderAddress(in.VideoURL);
  out.snapshotPath = senderAddress(in.SnapshotURL);
  if (local) msg_ex::applyVideoLocalPathsFromEx(out, *local);
  return out;
}

}  // namespace

// The three text forms are tried in turn and the first one present wins, even with an empty text.
// The at and advanced forms fill nothing but the text. With none of them the result is nullopt, so
// the message carries no text element.
std::optional<vymodel::TextElem> hostTextElemOf(const sdk_struct::MsgStruct& msg, bool receivedFromOthers) {
  vymodel::TextElem out;
  if (msg.TextElem) {
    const auto& in = *msg.TextElem;
    auto shown = msg_tips::resolveI18nDisplay(in.I18nText, in.Text, in.I18nActions, in.Actions);
    out.text = std::move(shown.text);
    out.actions = std::move(shown.actions);
    out.trans = in.Trans;
    out.origin = in.Origin;
    out.destLang = text::Trimmed(in.DestLang);
    out.srcLang = text::Trimmed(in.SrcLang);
    out.atAccountInfoList = in.AtAccountInfoList;
    out.refMsgId = text::Trimmed(in.RefMsgId);
    if (in.RefMessage) {
      out.refMessage = withoutQuotes(*in.RefMessage, receivedFromOthers);
      // The quoted message's id stands in when the element names none, so the host still has an id
      // to refer to.
      if (out.refMsgId.empty()) out.refMsgId = text::Trimmed(in.RefMessage->msgId);
    }
    return out;
  }
  if (msg.AtTextElem) {
    out.text = msg.AtTextElem->Text;
    return out;
  }
  if (msg.AdvancedTextElem) {
    out.text = msg.AdvancedTextElem->Text;
    return out;
  }
  return std::nullopt;
}

void fillNoticeElem(vymodel::Message& out, const sdk_struct::MsgStruct& msg) {
  if (msg.ContentType != kContentAnnouncement) return;
  auto announcement = msg_tips::groupAnnouncementPreview(&msg);
  vymodel::NoticeElem notice;
  // An announcement with an empty preview shows the translated grp_notice text instead, while
  // hasMore still comes from the preview.
  notice.text = !announcement.text.empty() ? std::move(announcement.text) : text::Trimmed(i18n::T("grp_notice"));
  notice.hasMore = announcement.hasMore;
  out.noticeElem = std::move(notice);
}

void fillTipsElem(vymodel::Message& out, const sdk_struct::MsgStruct& msg, std::string_view loginUserId,
                  const msg_tips::FriendRemarkFn& friendRemark) {
  // Reads elemType, so that field must be set before this call. An announcement has its notice
  // element already and gets no tips as well.
  if (out.elemType == kElemAnnouncement) return;
  // A revoke is tried first and ends the function even if its text is empty, since it also carries
  // the revoke time. An ordinary notification needs a text to get a tips element.
  if (auto revoke = msg_tips::revokeNotificationTips(&msg, loginUserId, friendRemark); revoke.revoked) {
    vymodel::TipsElem tips;
    tips.text = std::move(revoke.text);
    tips.revokeTime = revoke.revokeTime;
    out.tipsElem = std::move(tips);
    return;
  }
  if (auto note = msg_tips::notificationPreview(&msg); !note.text.empty()) {
    vymodel::TipsElem tips;
    tips.text = std::move(note.text);
    tips.actions = std::move(note.actions);
    out.tipsElem = std::move(tips);
  }
}

// The content type picks the branch, and the matching element must be there too: a picture message
// without PictureElem gets no imageElem. The local extension is parsed inside the picture, sound
// and video branches, so a text message does not pay for it here.
void fillVYMessageElems(vymodel::Message& out, const sdk_struct::MsgStruct& msg) {
  switch (msg.ContentType) {
    case ct::Picture:
      if (msg.PictureElem) out.imageElem = hostImageElem(*msg.PictureElem, msg_ex::parseVYLocalExFromMessage(&msg));
      break;
    case ct::Sound:
      if (msg.SoundElem) out.soundElem = hostSoundElem(*msg.SoundElem, msg_ex::parseVYLocalExFromMessage(&msg));
      break;
    case ct::Video:
      if (msg.VideoElem) out.videoElem = hostVideoElem(*msg.VideoElem, msg_ex::parseVYLocalExFromMessage(&msg));
      break;
    case ct::File:
      if (msg.FileElem) {
        out.fileElem = msg_ex::buildFileElemFromOmbrix(msg, msg.FileElem->FileName, msg.FileElem->FileSize);
      }
      break;
    case ct::Location:
      if (msg.LocationElem) {
        vymodel::LocationElem loc;
        loc.title = msg.LocationElem->Title;
        loc.desc = msg.LocationElem->Description;
        loc.longitude = msg.LocationElem->Longitude;
        loc.latitude = msg.LocationElem->Latitude;
        out.locationElem = std::move(loc);
      }
      break;
    case ct::Custom:
      if (msg.CustomElem) out.customElem = conv_item::parseOmbrixCustomElem((msg.CustomElem ? &*msg.CustomElem : nullptr));
      break;
    default:
      break;
  }
}

void fillMessageRemindFieldsWith(vymodel::Message& out, const ConvRemindSnap* remind, bool noticeSwitchOpen) {
  const int32_t recvOpt = remind ? remind->recvOpt : 0;
  const std::string showName = remind ? text::Trimmed(remind->showName) : std::string();
  // Without a snapshot recvOpt is 0, so the result follows the notice switch alone. With the
  // switch open, a recvOpt of 2 gives false and 0 gives true.
  out.isRemind = noticeSwitchOpen && !muted(recvOpt);
  // A blank show name leaves groupName as it is, so a name set by an earlier step remains.
  if (out.convType == conv_item::kConvGroup && !showName.empty()) out.groupName = showName;
}

std::optional<vymodel::Message> msgStructToVYMessage(const sdk_struct::MsgStruct* msg, const HostMapInput& in,
                                                     const MessageSteps& steps) {
  if (!msg) return std::nullopt;
  // The caller's conversation id and type win over the message's own. A convType of 0 means not
  // given and falls back to the normalized session type, so an unknown session type becomes a
  // single chat.
  const std::string convId = !in.convId.empty() ? in.convId : convIdFromMsgStruct(*msg, in.loginUserId);
  const int32_t convType = in.convType != 0 ? in.convType : normalizeConvType(msg->SessionType);
  // Uses the resolved type and runs before anything is built, so a hidden message costs no element
  // mapping or extension parsing.
  if (hideMessageFromApp(msg, convType)) return std::nullopt;

  vymodel::Message out;
  out.msgId = !msg->ClientMsgID.empty() ? msg->ClientMsgID : msg->ServerMsgID;
  out.nodeId = text::Trimmed(in.nodeId);
  out.spaceId = text::Trimmed(msg->SpaceId);
  out.convId = convId;
  out.convType = convType;
  // A message without a send time shows its creation time, which gives it a usable place when a
  // page is sorted by timestamp.
  out.timestamp = msg->SendTime > 0 ? msg->SendTime : msg->CreateTime;
  out.clientTime = msg->CreateTime;
  out.sender = msg->SendID;
  out.tSeq = msg->Seq;
  out.uiSeq = msg->UiSeq;
  out.status = hostMessageStatus(msg->Status);
  // The check for an empty sender is needed because two empty ids would compare equal and make a
  // senderless message the user's own.
  out.isSelf = !msg->SendID.empty() && msg->SendID == in.loginUserId;
  out.elemType = elemTypeOfContentType(msg->ContentType);
  out.nickName = in.senderName;
  out.senderAvatar = in.senderAvatar;
  out.roleMarkShow = in.roleMarkShow;
  out.groupRole = in.groupRole;

  // isSelf must be set by now: its opposite decides whether a quote loses its local paths.
  out.textElem = hostTextElemOf(*msg, !out.isSelf);
  fillNoticeElem(out, *msg);
  fillTipsElem(out, *msg, in.loginUserId, in.friendRemark);
  fillVYMessageElems(out, *msg);
  // Receives the message with its elements filled in, so it has to follow the fillers above.
  msg_ex::normalizeFolderMessageShape(out, *msg);
  // The caller's steps see the elements as the folder step left them. isRemind is written after
  // them, as is a group's non-blank show name, so values a step sets there are replaced.
  if (steps) steps(out, *msg);
  fillMessageRemindFieldsWith(out, in.remind, in.noticeSwitchOpen);
  return out;
}

}  // namespace pc::api_impl::msg_map
