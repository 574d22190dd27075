/*
 * Implements placeholder listeners whose handlers write a warning in place of acting on the event.
 * The handlers that log go through Note, passing a fixed text and, where the event has data worth
 * a field, the payload under a key that tells what kind of record it is. Two handlers, for input
 * status changes and online-only messages, have empty bodies and leave no log line. The factories
 * at the end return each placeholder as its interface type, so callers need not name the concrete
 * class.
 */
#include "omb_rix_sdk_callback/default_listeners.h"

#include "vylog/vylog.h"

namespace pc::omb_rix_sdk_callback {
namespace {

// These texts name the interface that lacks a real listener, not the event. Within one interface,
// log lines therefore differ only by payload and key, except where a handler passes its own text.
constexpr std::string_view kGroup = "GroupListener is not implemented";
constexpr std::string_view kFriendship = "FriendshipListener is not implemented";
constexpr std::string_view kConversation = "ConversationListener is not implemented";
constexpr std::string_view kAdvancedMsg = "AdvancedMsgListener is not implemented";
constexpr std::string_view kUser = "UserListener is not implemented";
constexpr std::string_view kCustomBusiness = "CustomBusinessListener is not implemented";

// The single route to the log. nullptr fills the error argument because there is no error to
// carry, and the empty default for kv serves events that log no payload.
void Note(const ccontext::ContextPtr& ctx, std::string_view msg, const vylog::KV& kv = {}) {
  vylog::Warn(ctx.get(), msg, nullptr, kv);
}

}  // namespace

// The four application events share one key, so an accepted and a rejected application give lines
// that differ only in the payload text.
void emptyGroupListener::OnGroupApplicationAccepted(const std::string& v) { Note(ctx, kGroup, {"groupApplication", v}); }
void emptyGroupListener::OnGroupApplicationAdded(const std::string& v) { Note(ctx, kGroup, {"groupApplication", v}); }
void emptyGroupListener::OnGroupApplicationDeleted(const std::string& v) { Note(ctx, kGroup, {"groupApplication", v}); }
void emptyGroupListener::OnGroupApplicationRejected(const std::string& v) { Note(ctx, kGroup, {"groupApplication", v}); }
// A dismissal carries the group itself, like the two joined-group events below, so its key is
// groupInfo and not groupMemberInfo.
void emptyGroupListener::OnGroupDismissed(const std::string& v) { Note(ctx, kGroup, {"groupInfo", v}); }
void emptyGroupListener::OnGroupMemberAdded(const std::string& v) { Note(ctx, kGroup, {"groupMemberInfo", v}); }
void emptyGroupListener::OnGroupMemberDeleted(const std::string& v) { Note(ctx, kGroup, {"groupMemberInfo", v}); }
void emptyGroupListener::OnGroupMemberInfoChanged(const std::string& v) { Note(ctx, kGroup, {"groupMemberInfo", v}); }
void emptyGroupListener::OnJoinedGroupAdded(const std::string& v) { Note(ctx, kGroup, {"groupInfo", v}); }
void emptyGroupListener::OnJoinedGroupDeleted(const std::string& v) { Note(ctx, kGroup, {"groupInfo", v}); }

void emptyFriendshipListener::OnBlackAdded(const std::string& v) { Note(ctx, kFriendship, {"blackInfo", v}); }
void emptyFriendshipListener::OnBlackDeleted(const std::string& v) { Note(ctx, kFriendship, {"blackInfo", v}); }
void emptyFriendshipListener::OnFriendAdded(const std::string& v) { Note(ctx, kFriendship, {"friendInfo", v}); }
void emptyFriendshipListener::OnFriendApplicationAccepted(const std::string& v) {
  Note(ctx, kFriendship, {"friendApplication", v});
}
void emptyFriendshipListener::OnFriendApplicationAdded(const std::string& v) {
  Note(ctx, kFriendship, {"friendApplication", v});
}
void emptyFriendshipListener::OnFriendApplicationDeleted(const std::string& v) {
  Note(ctx, kFriendship, {"friendApplication", v});
}
void emptyFriendshipListener::OnFriendApplicationRejected(const std::string& v) {
  Note(ctx, kFriendship, {"friendApplication", v});
}
void emptyFriendshipListener::OnFriendDeleted(const std::string& v) { Note(ctx, kFriendship, {"friendInfo", v}); }
void emptyFriendshipListener::OnFriendInfoChanged(const std::string& v) { Note(ctx, kFriendship, {"friendInfo", v}); }

void emptyConversationListener::OnConversationChanged(const std::string& v) {
  Note(ctx, kConversation, {"conversationList", v});
}
// Input status changes are dropped without a log line; the parameter is unnamed because nothing
// reads it.
void emptyConversationListener::OnConversationUserInputStatusChanged(const std::string&) {}
void emptyConversationListener::OnNewConversation(const std::string& v) {
  Note(ctx, kConversation, {"conversationList", v});
}
// The flag is ignored. Failure, finish and start write the same bare text, so the log shows that a
// sync event came but not which of the three it was.
void emptyConversationListener::OnSyncServerFailed(bool) { Note(ctx, kConversation); }
void emptyConversationListener::OnSyncServerFinish(bool) { Note(ctx, kConversation); }
// The number is logged here, so a call with 40 gives the pair "progress" and 40, which sets it
// apart from the other sync events.
void emptyConversationListener::OnSyncServerProgress(int progress) { Note(ctx, kConversation, {"progress", progress}); }
void emptyConversationListener::OnSyncServerStart(bool) { Note(ctx, kConversation); }
void emptyConversationListener::OnTotalUnreadMessageCountChanged(int32_t total) {
  Note(ctx, kConversation, {"totalUnreadCount", total});
}

void emptyAdvancedMsgListener::OnMsgDeleted(const std::string& v) { Note(ctx, kAdvancedMsg, {"message", v}); }
void emptyAdvancedMsgListener::OnNewRecvMessageRevoked(const std::string& v) {
  Note(ctx, kAdvancedMsg, {"messageRevoked", v});
}
void emptyAdvancedMsgListener::OnRecvC2CReadReceipt(const std::string& v) {
  Note(ctx, kAdvancedMsg, {"msgReceiptList", v});
}
// Its text names the event as well, so a new message can be told from a deleted or an offline one,
// which use the same key with the general text.
void emptyAdvancedMsgListener::OnRecvNewMessage(const std::string& v) {
  Note(ctx, "AdvancedMsgListener is not implemented OnRecvNewMessage", {"message", v});
}
void emptyAdvancedMsgListener::OnRecvOfflineNewMessage(const std::string& v) { Note(ctx, kAdvancedMsg, {"message", v}); }
// Dropped without a log line, as are the batch begin and end hooks, whose empty bodies this class
// inherits.
void emptyAdvancedMsgListener::OnRecvOnlineOnlyMessage(const std::string&) {}

void emptyUserListener::OnSelfInfoUpdated(const std::string& v) { Note(ctx, kUser, {"userInfo", v}); }

void emptyCustomBusinessListener::OnRecvCustomBusinessMessage(const std::string& v) {
  Note(ctx, kCustomBusiness, {"businessMessage", v});
}

// The context is moved into the new object, which keeps its own share of it for as long as it
// lives, so the caller may let go of its pointer. The same holds for the factories below.
std::shared_ptr<OnGroupListener> newEmptyGroupListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyGroupListener>(std::move(ctx));
}
std::shared_ptr<OnFriendshipListener> newEmptyFriendshipListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyFriendshipListener>(std::move(ctx));
}
std::shared_ptr<OnConversationListener> newEmptyConversationListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyConversationListener>(std::move(ctx));
}
std::shared_ptr<OnAdvancedMsgListener> newEmptyAdvancedMsgListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyAdvancedMsgListener>(std::move(ctx));
}
std::shared_ptr<OnUserListener> newEmptyUserListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyUserListener>(std::move(ctx));
}
std::shared_ptr<OnCustomBusinessListener> newEmptyCustomBusinessListener(ccontext::ContextPtr ctx) {
  return std::make_shared<emptyCustomBusinessListener>(std::move(ctx));
}

}  // namespace pc::omb_rix_sdk_callback
