// The one object per core instance that receives every engine listener callback and turns it into
// host events (always through the event queues), instance state or work of other areas. Other
// areas raise a handful of host events through `emit`. A bridge whose instance is gone does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "omb_rix_sdk_callback/listeners.h"

namespace pc::api_impl::core {

class listenerBridge final : public omb_rix_sdk_callback::OnConnListener,
                             public omb_rix_sdk_callback::OnAdvancedMsgListener,
                             public omb_rix_sdk_callback::OnConversationListener,
                             public omb_rix_sdk_callback::OnFriendshipListener,
                             public omb_rix_sdk_callback::OnGroupListener,
                             public omb_rix_sdk_callback::OnUserListener,
                             public omb_rix_sdk_callback::OnCustomBusinessListener,
                             public std::enable_shared_from_this<listenerBridge> {
 public:
  explicit listenerBridge(std::weak_ptr<CoreInstance> inst) : inst_(std::move(inst)) {}

  CoreInstancePtr instance() const { return inst_.lock(); }

  // ---- operations for other areas ----
  // OnAuthTokenInvalid and OnLoginedNodesChanged go to the app queue, every other name to the
  // instance queue; only the fifteen bridge events reach a listener method.
  void emit(std::string_view name, std::string payload) const;
  // Stamps the task's bound space (else the interface space) into the payload first.
  void emitSpaceStamped(std::string_view name, std::string_view payload) const;
  void emitReceivedThenMaybeTranslate(const std::string& json) const;
  void notifyKickedOffline(const std::string& reason) const;
  void notifyTokenSessionInvalid(const std::string& reason) const;
  // Refreshes the slot's token; a dead refresh credential ends the session. Runs on the caller.
  void refreshThenReloginOrInvalidate(const std::string& reason) const;

  // ---- connection ----
  void OnConnectFailed(int32_t code, const std::string& message) override;
  void OnConnectSuccess() override;
  void OnConnecting() override;
  void OnKickedOffline(const std::string& reason) override;
  void OnUserTokenExpired() override;
  void OnUserTokenInvalid(const std::string& message) override;

  // ---- advanced message ----
  void OnMsgDeleted(const std::string& message) override;
  void OnNewRecvMessageRevoked(const std::string& messageRevoked) override;
  void OnRecvC2CReadReceipt(const std::string& msgReceiptList) override;
  void OnRecvNewMessage(const std::string& message) override;
  void OnRecvOfflineNewMessage(const std::string& message) override;
  void OnRecvOnlineOnlyMessage(const std::string& message) override;
  // A received batch shares one remind read per conversation.
  void OnRecvMessageBatchBegin() override;
  void OnRecvMessageBatchEnd() override;

  // ---- conversation ----
  void OnConversationChanged(const std::string& conversationList) override;
  void OnConversationUserInputStatusChanged(const std::string& change) override;
  void OnNewConversation(const std::string& conversationList) override;
  void OnSyncServerFailed(bool reinstalled) override;
  void OnSyncServerFinish(bool reinstalled) override;
  void OnSyncServerProgress(int progress) override;
  void OnSyncServerStart(bool reinstalled) override;
  void OnTotalUnreadMessageCountChanged(int32_t totalUnreadCount) override;

  // ---- friendship ----
  void OnBlackAdded(const std::string& blackInfo) override;
  void OnBlackDeleted(const std::string& blackInfo) override;
  void OnFriendAdded(const std::string& friendInfo) override;
  void OnFriendApplicationAccepted(const std::string& friendApplication) override;
  void OnFriendApplicationAdded(const std::string& friendApplication) override;
  void OnFriendApplicationDeleted(const std::string& friendApplication) override;
  void OnFriendApplicationRejected(const std::string& friendApplication) override;
  void OnFriendDeleted(const std::string& friendInfo) override;
  void OnFriendInfoChanged(const std::string& friendInfo) override;

  // ---- group ----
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

  // ---- user and business ----
  void OnSelfInfoUpdated(const std::string& userInfo) override;
  void OnRecvCustomBusinessMessage(const std::string& businessMessage) override;
  void OnMessageKvInfoChanged(const std::string& json);

 private:
  void notifyGroupConvInputRestrictionFromJSON(const std::string& json) const;
  void applyGroupDismissed(const std::string& json) const;
  void endSession(const std::string& operationId, int32_t code, const std::string& text) const;

  std::weak_ptr<CoreInstance> inst_;
};

}  // namespace pc::api_impl::core

namespace pc::api_impl::engine_runtime {

// Where the bridge starts its own tasks (token notices, kicks, translation). Null restores a task
// of the shared executor carrying the caller's bound space.
void SetBridgeTaskRunner(std::function<void(std::function<void()>)> runner);
void goBridgeTask(std::string_view name, std::function<void()> fn);

}  // namespace pc::api_impl::engine_runtime
