// The engine's listener interfaces. Operations are listed in byte order of their names. Text
// arguments are JSON made by the part raising the event, except the connection listener's texts
// and the send callback's error text, which are plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/db/model_struct/record_models.h"

namespace pc::omb_rix_sdk_callback {

class OnConnListener {
 public:
  virtual ~OnConnListener() = default;
  virtual void OnConnectFailed(int32_t code, const std::string& message) = 0;
  virtual void OnConnectSuccess() = 0;
  virtual void OnConnecting() = 0;
  virtual void OnKickedOffline(const std::string& reason) = 0;
  virtual void OnUserTokenExpired() = 0;
  virtual void OnUserTokenInvalid(const std::string& message) = 0;
};

class OnGroupListener {
 public:
  virtual ~OnGroupListener() = default;
  virtual void OnGroupApplicationAccepted(const std::string& groupApplication) = 0;
  virtual void OnGroupApplicationAdded(const std::string& groupApplication) = 0;
  virtual void OnGroupApplicationDeleted(const std::string& groupApplication) = 0;
  virtual void OnGroupApplicationRejected(const std::string& groupApplication) = 0;
  virtual void OnGroupDismissed(const std::string& groupInfo) = 0;
  virtual void OnGroupMemberAdded(const std::string& groupMemberInfo) = 0;
  virtual void OnGroupMemberDeleted(const std::string& groupMemberInfo) = 0;
  virtual void OnGroupMemberInfoChanged(const std::string& groupMemberInfo) = 0;
  virtual void OnJoinedGroupAdded(const std::string& groupInfo) = 0;
  virtual void OnJoinedGroupDeleted(const std::string& groupInfo) = 0;
};

class OnFriendshipListener {
 public:
  virtual ~OnFriendshipListener() = default;
  virtual void OnBlackAdded(const std::string& blackInfo) = 0;
  virtual void OnBlackDeleted(const std::string& blackInfo) = 0;
  virtual void OnFriendAdded(const std::string& friendInfo) = 0;
  virtual void OnFriendApplicationAccepted(const std::string& friendApplication) = 0;
  virtual void OnFriendApplicationAdded(const std::string& friendApplication) = 0;
  virtual void OnFriendApplicationDeleted(const std::string& friendApplication) = 0;
  virtual void OnFriendApplicationRejected(const std::string& friendApplication) = 0;
  virtual void OnFriendDeleted(const std::string& friendInfo) = 0;
  virtual void OnFriendInfoChanged(const std::string& friendInfo) = 0;
};

// The relation module's side: the same events with the stored records.
class OnFriendshipListenerSdk {
 public:
  virtual ~OnFriendshipListenerSdk() = default;
  virtual void OnBlackAdded(const model_struct::LocalBlack& blackInfo) = 0;
  virtual void OnBlackDeleted(const model_struct::LocalBlack& blackInfo) = 0;
  virtual void OnFriendAdded(const model_struct::LocalFriend& friendInfo) = 0;
  virtual void OnFriendApplicationAccepted(const model_struct::LocalFriendRequest& friendApplication) = 0;
  virtual void OnFriendApplicationAdded(const model_struct::LocalFriendRequest& friendApplication) = 0;
  virtual void OnFriendApplicationDeleted(const model_struct::LocalFriendRequest& friendApplication) = 0;
  virtual void OnFriendApplicationRejected(const model_struct::LocalFriendRequest& friendApplication) = 0;
  virtual void OnFriendDeleted(const model_struct::LocalFriend& friendInfo) = 0;
  virtual void OnFriendInfoChanged(const model_struct::LocalFriend& friendInfo) = 0;
};

class OnConversationListener {
 public:
  virtual ~OnConversationListener() = default;
  virtual void OnConversationChanged(const std::string& conversationList) = 0;
  virtual void OnConversationUserInputStatusChanged(const std::string& change) = 0;
  virtual void OnNewConversation(const std::string& conversationList) = 0;
  virtual void OnSyncServerFailed(bool reinstalled) = 0;
  virtual void OnSyncServerFinish(bool reinstalled) = 0;
  virtual void OnSyncServerProgress(int progress) = 0;
  virtual void OnSyncServerStart(bool reinstalled) = 0;
  virtual void OnTotalUnreadMessageCountChanged(int32_t totalUnreadCount) = 0;
};

class OnAdvancedMsgListener {
 public:
  virtual ~OnAdvancedMsgListener() = default;
  virtual void OnMsgDeleted(const std::string& message) = 0;
  virtual void OnNewRecvMessageRevoked(const std::string& messageRevoked) = 0;
  virtual void OnRecvC2CReadReceipt(const std::string& msgReceiptList) = 0;
  virtual void OnRecvNewMessage(const std::string& message) = 0;
  virtual void OnRecvOfflineNewMessage(const std::string& message) = 0;
  virtual void OnRecvOnlineOnlyMessage(const std::string& message) = 0;
  // Around the messages of one received batch, on the thread that reports them: what a listener
  // reads once per conversation may be shared by the batch's messages.
  virtual void OnRecvMessageBatchBegin() {}
  virtual void OnRecvMessageBatchEnd() {}
};

class OnUserListener {
 public:
  virtual ~OnUserListener() = default;
  virtual void OnSelfInfoUpdated(const std::string& userInfo) = 0;
};

class OnCustomBusinessListener {
 public:
  virtual ~OnCustomBusinessListener() = default;
  virtual void OnRecvCustomBusinessMessage(const std::string& businessMessage) = 0;
};

// The host's callback of one message send, found in the send's request context.
class SendMsgCallBack {
 public:
  virtual ~SendMsgCallBack() = default;
  virtual void OnError(int32_t code, const std::string& message) = 0;
  virtual void OnProgress(int percent) = 0;
  virtual void OnSuccess(const std::string& message) = 0;
};

// Consumers never keep a listener: they ask the getter each time, so a listener stored later by
// the core runtime takes effect everywhere at once. A getter may give none.
template <class L>
using ListenerGetter = std::function<std::shared_ptr<L>()>;

}  // namespace pc::omb_rix_sdk_callback
