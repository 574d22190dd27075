/*
 * Turns the JSON content of a notification into a typed record chosen by its numeric content type.
 * The type is looked up in a fixed table, the table entry creates an empty record, and the JSON is
 * decoded into it. Usually the content is an envelope whose Detail text holds the record's own
 * JSON, so two decoding passes are needed; one type is decoded directly. The caller gets the
 * record together with its table entry, or an error.
 */
#include "protocol/sdkws/notification.h"

#include <map>

namespace pc::protocol::sdkws {
namespace {

// For this type the envelope itself is the result, as the table maps it to NotificationElem.
// Unwrapping it would try to read Detail as another NotificationElem.
constexpr int32_t kBusinessNotification = 2001;

// Several content types can share a record type, such as 1516 to 1518, so the record type alone
// does not tell which notification arrived.
const std::map<int32_t, const MessageMeta*>& TipsTable() {
  // Never destroyed: engine threads still decode notifications while the process exits.
  static const auto* table = new std::map<int32_t, const MessageMeta*>{
      // friends, blacklist, users
      {1201, &FriendApplicationApprovedTips::Meta()},
      {1202, &FriendApplicationRejectedTips::Meta()},
      {1203, &FriendApplicationTips::Meta()},
      {1204, &FriendAddedTips::Meta()},
      {1205, &FriendDeletedTips::Meta()},
      {1206, &FriendInfoChangedTips::Meta()},
      {1207, &BlackAddedTips::Meta()},
      {1208, &BlackDeletedTips::Meta()},
      {1209, &UserInfoUpdatedTips::Meta()},
      {1210, &FriendsInfoUpdateTips::Meta()},
      {1300, &ConversationUpdateTips::Meta()},
      {1303, &UserInfoUpdatedTips::Meta()},
      // groups
      {1501, &GroupCreatedTips::Meta()},
      {1502, &GroupInfoSetTips::Meta()},
      {1503, &JoinGroupApplicationTips::Meta()},
      {1504, &MemberQuitTips::Meta()},
      {1505, &GroupApplicationAcceptedTips::Meta()},
      {1506, &GroupApplicationRejectedTips::Meta()},
      {1507, &GroupOwnerTransferredTips::Meta()},
      {1508, &MemberKickedTips::Meta()},
      {1509, &MemberInvitedTips::Meta()},
      {1510, &MemberEnterTips::Meta()},
      {1511, &GroupDismissedTips::Meta()},
      {1512, &GroupMemberMutedTips::Meta()},
      {1513, &GroupMemberCancelMutedTips::Meta()},
      {1514, &GroupMutedTips::Meta()},
      {1515, &GroupCancelMutedTips::Meta()},
      {1516, &GroupMemberInfoSetTips::Meta()},
      {1517, &GroupMemberInfoSetTips::Meta()},
      {1518, &GroupMemberInfoSetTips::Meta()},
      {1519, &GroupInfoSetAnnouncementTips::Meta()},
      {1520, &GroupInfoSetNameTips::Meta()},
      // conversations, message control
      {1701, &ConversationSetPrivateTips::Meta()},
      {2001, &NotificationElem::Meta()},
      {2101, &RevokeMsgTips::Meta()},
      {2102, &DeleteMsgsTips::Meta()},
  };
  return *table;
}

}  // namespace

// The caller must pass an out that points to a record of exactly the type meta describes, since
// void* carries no type to check. A null error means success.
errs::Error UnmarshalNotificationElem(std::string_view content, const MessageMeta& meta, void* out) {
  NotificationElem elem;
  if (auto err = UnmarshalJSON(content, elem)) return errs::WrapMsg(err, "json Unmarshal failed");
  if (auto err = DecodeJson(elem.Detail, out, meta)) return errs::WrapMsg(err, "json Unmarshal failed");
  return nullptr;
}

// Returns null for numbers the table does not list, for example 1301.
const MessageMeta* TipsMetaFor(int32_t content_type) {
  auto it = TipsTable().find(content_type);
  return it == TipsTable().end() ? nullptr : it->second;
}

std::expected<Tips, errs::Error> DecodeTips(int32_t content_type, std::string_view content) {
  const MessageMeta* meta = TipsMetaFor(content_type);
  if (!meta) return std::unexpected(errs::New("unknown tips type", {"contentType", content_type}));
  // A void pointer cannot know how to delete its record, so the table's destroy function goes
  // along as the deleter. It also frees the record on the error return below.
  std::shared_ptr<void> rec(meta->create(), meta->destroy);
  errs::Error err = content_type == kBusinessNotification
                        ? DecodeJson(content, rec.get(), *meta)
                        : UnmarshalNotificationElem(content, *meta, rec.get());
  if (err) {
    // The envelope path has already wrapped its error with this text, so only the direct path adds
    // it here.
    if (content_type == kBusinessNotification) err = errs::WrapMsg(err, "json Unmarshal failed");
    return std::unexpected(err);
  }
  return Tips(meta, std::move(rec));
}

}  // namespace pc::protocol::sdkws
