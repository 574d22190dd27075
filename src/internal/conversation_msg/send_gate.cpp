/*
 * Decides whether a message may go to the server, judged by its content type and by whether its
 * media has reached the object store. The free functions are pure checks on one media element and
 * treat a null element as not ready. sendContentGate picks the check that fits the type, and a
 * failed check goes to requirePlatformUpload, which marks the local copy failed and hands back the
 * error that stops the send. The gate reads and writes no files itself, so an upload has to be
 * finished, and its ids set on the element, before the gate runs.
 */
#include "internal/conversation_msg/send_gate.h"

#include <string>

#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/platformobject/platformobject.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::conversation_msg {
namespace {

// The UUID is consulted only when the object id is blank. An object id that is present but not an
// uploaded one fails the check, even if the UUID would pass.
bool Uploaded(const std::string& objectId, const std::string& uuid) {
  const std::string id = constant::TrimSpace(objectId);
  return platformobject::IsUploadedObjectID(id.empty() ? constant::TrimSpace(uuid) : id);
}

bool PictureUploaded(const std::optional<sdk_struct::PictureBaseInfo>& p) {
  return p && Uploaded(p->ObjectId, p->UUID);
}

// Sound and file share the rule: a source URL, or an uploaded object.
template <class Elem>
bool SourceOrUploaded(const Elem* elem) {
  if (!elem) return false;
  return !constant::TrimSpace(elem->SourceURL).empty() || Uploaded(elem->ObjectId, elem->UUID);
}

}  // namespace

// The snapshot is mandatory, and one of the big or source pictures must be there with it. Snapshot
// plus source passes; big plus source without a snapshot does not.
bool picturePlatformUploadComplete(const sdk_struct::PictureElem* elem) {
  if (!elem || !PictureUploaded(elem->SnapshotPicture)) return false;
  return PictureUploaded(elem->BigPicture) || PictureUploaded(elem->SourcePicture);
}

bool pictureSendableWithoutSystemB(const sdk_struct::PictureElem* elem) {
  if (picturePlatformUploadComplete(elem)) return true;
  if (!elem || !elem->SourcePicture) return false;
  return !constant::TrimSpace(elem->SourcePicture->Url).empty() || PictureUploaded(elem->SourcePicture);
}

bool soundPlatformUploadComplete(const sdk_struct::SoundElem* elem) { return SourceOrUploaded(elem); }

bool filePlatformUploadComplete(const sdk_struct::FileElem* elem) { return SourceOrUploaded(elem); }

bool videoPlatformUploadComplete(const sdk_struct::VideoElem* elem) {
  if (!elem || !Uploaded(elem->VideoObjectId, elem->VideoUUID)) return false;
  // A cover is demanded only when the message names a snapshot path; a video without one passes on
  // its own object.
  return constant::TrimSpace(elem->SnapshotPath).empty() || Uploaded(elem->CoverObjectId, elem->SnapshotUUID);
}

errs::Error Conversation::sendContentGate(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                          const LocalConversation& conv, bool onlineOnly) {
  const int32_t t = msg->ContentType;
  // The first switch sorts types into those that pass at once, those that need a media check, and
  // the rest, which are refused. A new type has to be added here or it can't be sent by
  // sendMessage.
  switch (t) {
    case 101: case 106: case 107: case 108: case 109: case 110: case 115: case 117:
      return nullptr;
    case 102: case 103: case 104: case 105:
      break;
    default:
      return sdkerrs::ErrMsgContentTypeNotSupport()->Wrap();
  }
  // A media message already sent (only an online-only send can carry status 2 here) skips its rule.
  if (msg->Status == constant::MsgStatusSendSuccess) return nullptr;
  switch (t) {
    case 102:
      if (pictureSendableWithoutSystemB(msg->PictureElem ? &*msg->PictureElem : nullptr)) return nullptr;
      return requirePlatformUpload(ctx, msg, conv, "picture", onlineOnly);
    case 103:
      if (soundPlatformUploadComplete(msg->SoundElem ? &*msg->SoundElem : nullptr)) return nullptr;
      return requirePlatformUpload(ctx, msg, conv, "sound", onlineOnly);
    case 104:
      if (!msg->VideoElem) return errs::NewWrapped("video elem required");
      if (videoPlatformUploadComplete(&*msg->VideoElem)) return nullptr;
      return requirePlatformUpload(ctx, msg, conv, "video", onlineOnly);
    // Only 105 can reach this default, because the first switch has already returned for the types
    // outside 102 to 105.
    default:
      if (filePlatformUploadComplete(msg->FileElem ? &*msg->FileElem : nullptr)) return nullptr;
      return requirePlatformUpload(ctx, msg, conv, "file", onlineOnly);
  }
}

// The result is an error in every case, so callers can return it directly. With onlineOnly set the
// marking does nothing and just the error remains.
errs::Error Conversation::requirePlatformUpload(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                                const LocalConversation& conv, std::string_view kind,
                                                bool onlineOnly) {
  updateMsgStatusAndTriggerConversation(ctx, msg->ClientMsgID, "", msg->CreateTime, constant::MsgStatusSendFailed, msg,
                                        conv, onlineOnly);
  return errs::NewWrapped(std::string(kind) + " platform upload required");
}

}  // namespace pc::conversation_msg
