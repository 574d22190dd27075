// The builders of messages whose content is given: texts, location, custom data, card, objects
// uploaded beforehand, merged messages, face, and the renewal of a sent message for forwarding.
#include "internal/conversation_msg/create_message.h"

#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

namespace content_type = sdk_struct::content_type;

// Builds outgoing messages from content the caller already holds, without opening any local file.
// Apart from forwarding, each builder takes the same path: newOutgoingMessage has initBasicInfo
// fill the common fields and the type, an error there ends the call, and then the one element
// matching the type is filled. The merged and face builders also serialise that element into
// Content. Forwarding starts from an existing message instead and renews it in place. The builders
// are const members that hand back the message by value, and they share no state beyond the
// conversation passed to initBasicInfo.
std::expected<sdk_struct::MsgStruct, errs::Error> newOutgoingMessage(const Conversation& conv,
                                                                     const ccontext::ContextPtr& ctx,
                                                                     int32_t contentType) {
  sdk_struct::MsgStruct msg;
  // An error tests as true, so a failure leaves here and the partly filled message is dropped with
  // it.
  if (auto err = conv.initBasicInfo(ctx, &msg, constant::UserMsgType, contentType)) return std::unexpected(err);
  return msg;
}

// List order is priority: {"  ", " a1 ", "b2"} yields "a1". The result is an owned string because
// trimming makes a new one, so the views need to live only for the call.
std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts) {
  for (const std::string_view t : texts) {
    std::string trimmed = text::Trimmed(t);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

Result<sdk_struct::MsgStruct> Conversation::CreateTextMessage(const ccontext::ContextPtr& ctx,
                                                              const std::string& text) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Text);
  // The text is stored as given, untrimmed, and an empty one is accepted here, unlike in
  // CreateTextAtMessage.
  if (msg) msg->TextElem.emplace().Text = text;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateAdvancedTextMessage(
    const ccontext::ContextPtr& ctx, const std::string& text,
    const std::vector<sdk_struct::MessageEntity>& entities) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::AdvancedText);
  if (!msg) return msg;
  auto& elem = msg->AdvancedTextElem.emplace();
  elem.Text = text;
  // The entities are copied without being compared with the text, so keeping the two in step is
  // the caller's part.
  elem.MessageEntityList = entities;
  return msg;
}

// Both argument checks come before newOutgoingMessage, so a refused call builds nothing. Only
// atUserIDs is held to the limit; atUsersInfo is copied whatever its length.
Result<sdk_struct::MsgStruct> Conversation::CreateTextAtMessage(const ccontext::ContextPtr& ctx,
                                                                const std::string& text,
                                                                const std::vector<std::string>& atUserIDs,
                                                                const std::vector<sdk_struct::AtInfo>& atUsersInfo,
                                                                const sdk_struct::MsgStruct* quote) const {
  // Only a zero-length text is refused; a text of spaces passes, since nothing is trimmed here.
  if (text.empty()) return std::unexpected(errs::NewWrapped("text can not be empty"));
  // Entries are counted, not distinct users: 10 IDs pass, while 11 fail with count 11 and max 10
  // even if some repeat.
  if (atUserIDs.size() > kMaxAtUsers) {
    return std::unexpected(sdkerrs::ErrArgs()->WrapMsg(
        "too many at users",
        {"count", static_cast<int64_t>(atUserIDs.size()), "max", static_cast<int64_t>(kMaxAtUsers)}));
  }
  auto msg = newOutgoingMessage(*this, ctx, content_type::AtText);
  if (!msg) return msg;
  auto& elem = msg->AtTextElem.emplace();
  elem.Text = text;
  elem.AtUserList = atUserIDs;
  elem.AtUsersInfo = atUsersInfo;
  // The quoted message is copied whole, so the pointer has to stay valid only during the call.
  // Null means there is no quote and leaves the field at its default.
  if (quote) elem.QuoteMessage = *quote;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateLocationMessage(const ccontext::ContextPtr& ctx,
                                                                  const std::string& title,
                                                                  const std::string& description, double longitude,
                                                                  double latitude) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Location);
  // The initialiser is positional and must follow the field order of LocationElem. Swapping
  // longitude and latitude would still compile, as both are doubles.
  if (msg) msg->LocationElem = sdk_struct::LocationElem{title, description, longitude, latitude};
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateCustomMessage(const ccontext::ContextPtr& ctx,
                                                                const std::string& data, const std::string& extension,
                                                                const std::string& description) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Custom);
  if (!msg) return msg;
  auto& elem = msg->CustomElem.emplace();
  elem.Data = data;
  elem.Extension = extension;
  elem.Description = description;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateCardMessage(const ccontext::ContextPtr& ctx,
                                                              const sdk_struct::CardElem& card) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Card);
  if (msg) msg->CardElem = card;
  return msg;
}

// ---- objects uploaded beforehand ---------------------------------------------------------------

Result<sdk_struct::MsgStruct> Conversation::CreateImageMessageByURL(const ccontext::ContextPtr& ctx,
                                                                    const std::string& sourcePath,
                                                                    const sdk_struct::PictureBaseInfo& source,
                                                                    const sdk_struct::PictureBaseInfo& big,
                                                                    const sdk_struct::PictureBaseInfo& snapshot) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Picture);
  if (!msg) return msg;
  auto& elem = msg->PictureElem.emplace();
  // The path is only recorded, never opened: dimensions and types come from the three infos as the
  // caller gave them.
  elem.SourcePath = sourcePath;
  elem.SourcePicture = source;
  elem.BigPicture = big;
  elem.SnapshotPicture = snapshot;
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateSoundMessageByURL(const ccontext::ContextPtr& ctx,
                                                                    const sdk_struct::SoundBaseInfo& sound) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Sound);
  if (!msg) return msg;
  msg->SoundElem = sound;
  auto& elem = *msg->SoundElem;
  // ObjectId wins and UUID is the fallback when it is blank: ObjectId "" with UUID "u7" leaves
  // ObjectId "u7" and UUID empty. If both are blank, ObjectId ends up empty and the message is
  // still returned.
  elem.ObjectId = firstNonEmptyStr({sound.ObjectId, sound.UUID});
  elem.UUID.clear();
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateVideoMessageByURL(const ccontext::ContextPtr& ctx,
                                                                    const sdk_struct::VideoBaseInfo& video) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Video);
  if (!msg) return msg;
  msg->VideoElem = video;
  auto& elem = *msg->VideoElem;
  // The video and its cover fall back separately, so one may keep its object ID while the other
  // takes its UUID. The values are read from the parameter, not from elem, so clearing the UUIDs
  // below cannot affect them.
  elem.VideoObjectId = firstNonEmptyStr({video.VideoObjectId, video.VideoUUID});
  elem.CoverObjectId = firstNonEmptyStr({video.CoverObjectId, video.SnapshotUUID});
  elem.VideoUUID.clear();
  elem.SnapshotUUID.clear();
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateFileMessageByURL(const ccontext::ContextPtr& ctx,
                                                                   const sdk_struct::FileBaseInfo& file) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::File);
  if (!msg) return msg;
  msg->FileElem = file;
  auto& elem = *msg->FileElem;
  // The same fallback as for sound: the identifier ends up in ObjectId alone, whichever field the
  // caller used.
  elem.ObjectId = firstNonEmptyStr({file.ObjectId, file.UUID});
  elem.UUID.clear();
  return msg;
}

// ---- records of records --------------------------------------------------------------------------

Result<sdk_struct::MsgStruct> Conversation::CreateMergerMessage(const ccontext::ContextPtr& ctx,
                                                                const std::vector<sdk_struct::MsgStruct>& messages,
                                                                const std::string& title,
                                                                const std::vector<std::string>& summaries) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Merger);
  if (!msg) return msg;
  auto& elem = msg->MergeElem.emplace();
  elem.Title = title;
  elem.AbstractList = summaries;
  // Whole messages are copied in, so later changes to the caller's vector do not reach the merged
  // one.
  elem.MultiMessage = messages;
  // Content is a snapshot of the element, so this must stay after the last field is set; a later
  // change to elem would be absent from it.
  msg->Content = jsonx::Write(elem);
  return msg;
}

Result<sdk_struct::MsgStruct> Conversation::CreateFaceMessage(const ccontext::ContextPtr& ctx, int64_t index,
                                                              const std::string& data) const {
  auto msg = newOutgoingMessage(*this, ctx, content_type::Face);
  if (!msg) return msg;
  auto& elem = msg->FaceElem.emplace();
  elem.Index = index;
  elem.Data = data;
  // Written last for the same reason as in CreateMergerMessage: Index and Data must already be in
  // place.
  msg->Content = jsonx::Write(elem);
  return msg;
}

// Works on the caller's own message and returns a copy of it, so after a success both hold the
// renewed fields. The null and status checks come first, which leaves a refused message untouched.
Result<sdk_struct::MsgStruct> Conversation::CreateForwardMessage(const ccontext::ContextPtr& ctx,
                                                                 sdk_struct::MsgStruct* msg) const {
  if (!msg) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("message nil"));
  if (msg->Status != constant::MsgStatusSendSuccess) {
    auto err = errs::NewWrapped("only send success message can be Forward");
    vylog::Error(ctx.get(), "only send success message can be Forward", err,
                 {"clientMsgID", msg->ClientMsgID, "status", msg->Status});
    return std::unexpected(err);
  }
  // The message's own ContentType is passed back in, so the renewal asks for the type the message
  // already has.
  if (auto err = initBasicInfo(ctx, msg, constant::UserMsgType, msg->ContentType)) return std::unexpected(err);
  // Both assignments must follow initBasicInfo so that they have the last word. Seq 0 drops the
  // position of the message being forwarded, and the success status lets the result pass this
  // builder's status check again.
  msg->Seq = 0;
  msg->Status = constant::MsgStatusSendSuccess;
  return *msg;
}

}  // namespace pc::conversation_msg
