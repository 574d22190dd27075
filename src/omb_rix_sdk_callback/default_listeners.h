// Listeners that stand in until the core runtime stores its own (and always for custom business
// messages): each event is logged at warn level through the context of the user context that
// installed it, and nothing else happens.
#pragma once

#include <memory>

#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/context.h"

namespace pc::omb_rix_sdk_callback {

// Declares placeholder classes for six listener interfaces, with a factory for each, so that an
// event has an object to arrive at when no real listener is set. Each class overrides the pure
// virtuals of its interface and holds one field, the logging context given to its constructor.
// Handlers only read that field, so an instance carries nothing over from one event to the next.
// The connection listener has no placeholder here, so code that asks for it must cope with null.
class emptyGroupListener final : public OnGroupListener {
 public:
  // explicit keeps a bare context pointer from turning silently into a listener.
  explicit emptyGroupListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnGroupApplicationAccepted(const std::string& groupApplication) override;
  void OnGroupApplicationAdded(const std::string& groupApplication) override;
  void OnGroupApplicationDeleted(const std::string& groupApplication) override;
  void OnGroupApplicationRejected(const std::string& groupApplication) override;
  void OnGroupDismissed(const std::string& groupInfo) override;
  void OnGroupMemberAdded(const std::string& groupMemberInfo) override;
  void OnGroupMemberDeleted(const std::string& groupMemberInfo) override;
  void OnGroupMemberInfoChanged(const std::string& groupMemberInfo) override;
  void OnJoinedGroupAdded(const std::string& groupInfo) override;
  void OnJoinedGroupDeleted(const std::string& groupInfo) override;

 private:
  // Handlers give the logger only the raw pointer, so this member is what keeps the context alive
  // during the call.
  ccontext::ContextPtr ctx;
};

// Takes the text form of the friendship events. The record form, with the same method names,
// belongs to OnFriendshipListenerSdk, and this class cannot be passed where that one is wanted.
class emptyFriendshipListener final : public OnFriendshipListener {
 public:
  explicit emptyFriendshipListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnBlackAdded(const std::string& blackInfo) override;
  void OnBlackDeleted(const std::string& blackInfo) override;
  void OnFriendAdded(const std::string& friendInfo) override;
  void OnFriendApplicationAccepted(const std::string& friendApplication) override;
  void OnFriendApplicationAdded(const std::string& friendApplication) override;
  void OnFriendApplicationDeleted(const std::string& friendApplication) override;
  void OnFriendApplicationRejected(const std::string& friendApplication) override;
  void OnFriendDeleted(const std::string& friendInfo) override;
  void OnFriendInfoChanged(const std::string& friendInfo) override;

 private:
  ccontext::ContextPtr ctx;
};

// The events here carry JSON texts, flags or plain numbers, and the handlers treat them
// differently: texts and numbers are logged, with one exception below, while flags are not.
class emptyConversationListener final : public OnConversationListener {
 public:
  explicit emptyConversationListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnConversationChanged(const std::string& conversationList) override;
  // The exception: this text is discarded and no warning is written.
  void OnConversationUserInputStatusChanged(const std::string& change) override;
  void OnNewConversation(const std::string& conversationList) override;
  // The value of reinstalled is not logged here, nor in OnSyncServerFinish and OnSyncServerStart.
  void OnSyncServerFailed(bool reinstalled) override;
  void OnSyncServerFinish(bool reinstalled) override;
  void OnSyncServerProgress(int progress) override;
  void OnSyncServerStart(bool reinstalled) override;
  void OnTotalUnreadMessageCountChanged(int32_t totalUnreadCount) override;

 private:
  ccontext::ContextPtr ctx;
};

// Overrides only the six pure virtuals. The batch begin and end hooks have empty default bodies in
// the interface and keep them here.
class emptyAdvancedMsgListener final : public OnAdvancedMsgListener {
 public:
  explicit emptyAdvancedMsgListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnMsgDeleted(const std::string& message) override;
  void OnNewRecvMessageRevoked(const std::string& messageRevoked) override;
  void OnRecvC2CReadReceipt(const std::string& msgReceiptList) override;
  void OnRecvNewMessage(const std::string& message) override;
  void OnRecvOfflineNewMessage(const std::string& message) override;
  // Discards the message without a warning, unlike the five handlers above.
  void OnRecvOnlineOnlyMessage(const std::string& message) override;

 private:
  ccontext::ContextPtr ctx;
};

class emptyUserListener final : public OnUserListener {
 public:
  explicit emptyUserListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnSelfInfoUpdated(const std::string& userInfo) override;

 private:
  ccontext::ContextPtr ctx;
};

// Has the same shape as the other placeholders: the message text is logged under one key and is
// neither parsed nor answered.
class emptyCustomBusinessListener final : public OnCustomBusinessListener {
 public:
  explicit emptyCustomBusinessListener(ccontext::ContextPtr ctx) : ctx(std::move(ctx)) {}
  void OnRecvCustomBusinessMessage(const std::string& businessMessage) override;

 private:
  ccontext::ContextPtr ctx;
};

// Each call makes a new object and the result is not null. Listeners from two calls share nothing
// except the context, if both were given the same one.
std::shared_ptr<OnGroupListener> newEmptyGroupListener(ccontext::ContextPtr ctx);
std::shared_ptr<OnFriendshipListener> newEmptyFriendshipListener(ccontext::ContextPtr ctx);
std::shared_ptr<OnConversationListener> newEmptyConversationListener(ccontext::ContextPtr ctx);
std::shared_ptr<OnAdvancedMsgListener> newEmptyAdvancedMsgListener(ccontext::ContextPtr ctx);
std::shared_ptr<OnUserListener> newEmptyUserListener(ccontext::ContextPtr ctx);
std::shared_ptr<OnCustomBusinessListener> newEmptyCustomBusinessListener(ccontext::ContextPtr ctx);

}  // namespace pc::omb_rix_sdk_callback
