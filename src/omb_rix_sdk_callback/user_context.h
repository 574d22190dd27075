// What a core instance needs of the messaging engine's per-account session. The instance holds
// one for its whole life; the session engine supplies the real one through the factory below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/context.h"
#include "pkg/ccontext/global_config.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/db/model_struct/local_chat_log.h"
#include "pkg/db/model_struct/record_models.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::engine {

// Sign-in status of the engine session.
enum class LoginStatus : int32_t { NotInitialised = 0, LoggedOut = 1, LoggingIn = 2, Logged = 3 };

namespace cb = omb_rix_sdk_callback;

// Called for every message the sign-in's recovery marks failed: (conversation id, the stored row).
using LocalMsgFailedFn = std::function<void(const std::string& conversationID, const model_struct::LocalChatLog& row)>;
// Gives the signed-in user's own record, or none when it is not known (yet).
using SelfInfoProvider = std::function<std::shared_ptr<const model_struct::LocalUser>()>;
// Told after a peer's read position was applied to a stored message.
using PeerReadAppliedHook = std::function<void(int32_t convType, const std::string& convId,
                                               const std::string& clientMsgID, int16_t peerRead)>;
// Receives the payload of a server notice frame (platform notice, sync watermark) on a task of its own.
using PayloadHandler = std::function<void(std::string payload)>;
// Receives a sync watermark with its place in the order the frames were read (rising across the
// process): the tasks of two frames may run in either order, and only the later frame may stand.
using WatermarkHandler = std::function<void(std::string payload, uint64_t arrival)>;

class UserContext {
 public:
  virtual ~UserContext() = default;

  // ---- life of the session ----
  // Builds the resources of a fresh session; afterwards the status is LoggedOut.
  virtual void InitResources() = 0;
  // Stores the engine configuration and the connection listener; false (nothing stored) without a listener.
  virtual bool InitSDK(const ccontext::IMConfig& config, std::shared_ptr<cb::OnConnListener> listener) = 0;
  // Drops the configuration (status NotInitialised) unless signed in, which changes nothing.
  virtual void UnInitSDK() = 0;
  // Read under the session's own lock.
  virtual LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const = 0;
  // Refused with 10102 while a sign-in runs or is complete.
  virtual errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) = 0;
  // With isTokenValid the sign-out is local only (nothing is sent to the server): the engine's
  // LogoutLocal.
  virtual errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) = 0;
  // The signed-in user, empty when none.
  virtual std::string LoginUserID() const = 0;
  // The per-sign-in configuration carried in the session's task contexts.
  virtual ccontext::GlobalConfigPtr Info() const = 0;
  // The session's sign-in context: children of it carry the configuration and end with the sign-in.
  virtual ccontext::ContextPtr Context() const = 0;
  // The account database of the current (or last) sign-in; none before the first.
  virtual std::shared_ptr<db_interface::DataBase> DB() const = 0;
  // The space the host shows, stamped on the configuration and the account database.
  virtual void SetSpaceId(const std::string& spaceId) = 0;

  // ---- listener slots: kept across sign-outs; engine parts ask for the current one at every event ----
  virtual void SetUserListener(std::shared_ptr<cb::OnUserListener> l) = 0;
  virtual void SetFriendshipListener(std::shared_ptr<cb::OnFriendshipListener> l) = 0;
  virtual void SetGroupListener(std::shared_ptr<cb::OnGroupListener> l) = 0;
  virtual void SetConversationListener(std::shared_ptr<cb::OnConversationListener> l) = 0;
  virtual void SetAdvancedMsgListener(std::shared_ptr<cb::OnAdvancedMsgListener> l) = 0;
  virtual void SetCustomBusinessListener(std::shared_ptr<cb::OnCustomBusinessListener> l) = 0;
  virtual std::shared_ptr<cb::OnConnListener> ConnListener() const = 0;
  virtual std::shared_ptr<cb::OnUserListener> UserListener() const = 0;
  virtual std::shared_ptr<cb::OnFriendshipListener> FriendshipListener() const = 0;
  virtual std::shared_ptr<cb::OnGroupListener> GroupListener() const = 0;
  virtual std::shared_ptr<cb::OnConversationListener> ConversationListener() const = 0;
  virtual std::shared_ptr<cb::OnAdvancedMsgListener> AdvancedMsgListener() const = 0;
  virtual std::shared_ptr<cb::OnCustomBusinessListener> BusinessListener() const = 0;

  // ---- hooks the core instance sets; kept across sign-outs and handed to every rebuilt part ----
  virtual void SetLocalMsgFailedFn(LocalMsgFailedFn fn) = 0;
  // The user module's source of the own record.
  virtual void SetSelfInfoProvider(SelfInfoProvider provider) = 0;
  // The conversation engine's peer-read hook.
  virtual void SetPeerReadHook(PeerReadAppliedHook hook) = 0;
  // The own avatar stamped on outgoing messages; false when the session has no conversation engine.
  virtual bool SetSelfSenderAvatar(const std::string& providerId, const std::string& objectKey) = 0;
  // Receivers of the long connection's server notices (2006) and sync watermarks (2007).
  virtual void SetPlatformNotifyHandler(PayloadHandler handler) = 0;
  virtual void SetSyncWatermarkHandler(WatermarkHandler handler) = 0;

  // ---- the long connection through the application's life cycle ----
  // Whether the long connection is in its connected state.
  virtual bool IsLongConnConnected() const = 0;
  // Applies the state locally and reports it to the server on a task of its own; always succeeds.
  virtual errs::Error SetAppBackgroundStatus(const ccontext::ContextPtr& ctx, bool isBackground) = 0;
  // Background, read loop and heartbeat paused, socket closed; nothing sent.
  virtual void ApplyHangup(const ccontext::ContextPtr& ctx) = 0;
  // Closes the socket and makes sure reading goes on.
  virtual void NetworkStatusChanged(const ccontext::ContextPtr& ctx) = 0;
  // Closes the socket; the read loop reconnects with the configuration's token.
  virtual errs::Error LongConnDisConn(const ccontext::ContextPtr& ctx) = 0;
  // Allows reconnecting again and starts the read loop when none runs.
  virtual void LongConnEnsureReadPump() = 0;
};
using UserContextPtr = std::shared_ptr<UserContext>;

// Makes the user context of every new core instance. Until the session engine installs its own,
// a minimal session that only keeps its sign-in status is made.
using UserContextFactory = std::function<UserContextPtr()>;
// Null restores the minimal session.
void SetUserContextFactory(UserContextFactory factory);
UserContextPtr NewUserContext();

// The minimal session: status, user, configuration, listener slots and hooks only; no connection,
// no database.
class StatusOnlyUserContext : public UserContext {
 public:
  void InitResources() override;
  bool InitSDK(const ccontext::IMConfig& config, std::shared_ptr<cb::OnConnListener> listener) override;
  void UnInitSDK() override;
  LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const override;
  errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) override;
  errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) override;
  std::string LoginUserID() const override;
  ccontext::GlobalConfigPtr Info() const override;
  ccontext::ContextPtr Context() const override;
  std::shared_ptr<db_interface::DataBase> DB() const override { return nullptr; }
  void SetSpaceId(const std::string& spaceId) override;

  void SetUserListener(std::shared_ptr<cb::OnUserListener> l) override;
  void SetFriendshipListener(std::shared_ptr<cb::OnFriendshipListener> l) override;
  void SetGroupListener(std::shared_ptr<cb::OnGroupListener> l) override;
  void SetConversationListener(std::shared_ptr<cb::OnConversationListener> l) override;
  void SetAdvancedMsgListener(std::shared_ptr<cb::OnAdvancedMsgListener> l) override;
  void SetCustomBusinessListener(std::shared_ptr<cb::OnCustomBusinessListener> l) override;
  std::shared_ptr<cb::OnConnListener> ConnListener() const override;
  std::shared_ptr<cb::OnUserListener> UserListener() const override;
  std::shared_ptr<cb::OnFriendshipListener> FriendshipListener() const override;
  std::shared_ptr<cb::OnGroupListener> GroupListener() const override;
  std::shared_ptr<cb::OnConversationListener> ConversationListener() const override;
  std::shared_ptr<cb::OnAdvancedMsgListener> AdvancedMsgListener() const override;
  std::shared_ptr<cb::OnCustomBusinessListener> BusinessListener() const override;

  void SetLocalMsgFailedFn(LocalMsgFailedFn fn) override;
  void SetSelfInfoProvider(SelfInfoProvider provider) override;
  void SetPeerReadHook(PeerReadAppliedHook hook) override;
  bool SetSelfSenderAvatar(const std::string&, const std::string&) override { return false; }
  void SetPlatformNotifyHandler(PayloadHandler handler) override;
  void SetSyncWatermarkHandler(WatermarkHandler handler) override;

  bool IsLongConnConnected() const override { return false; }
  errs::Error SetAppBackgroundStatus(const ccontext::ContextPtr&, bool) override { return nullptr; }
  void ApplyHangup(const ccontext::ContextPtr&) override {}
  void NetworkStatusChanged(const ccontext::ContextPtr&) override {}
  errs::Error LongConnDisConn(const ccontext::ContextPtr&) override { return nullptr; }
  void LongConnEnsureReadPump() override {}

  // What the hooks hold, for tests of the parts that set them.
  LocalMsgFailedFn localMsgFailedFn() const;
  SelfInfoProvider selfInfoProvider() const;
  PeerReadAppliedHook peerReadHook() const;
  PayloadHandler platformNotifyHandler() const;
  WatermarkHandler syncWatermarkHandler() const;

 protected:
  mutable std::mutex mu_;
  LoginStatus status_ = LoginStatus::NotInitialised;
  std::string loginUserID_;
  ccontext::GlobalConfigPtr info_ = std::make_shared<ccontext::GlobalConfig>();
  ccontext::ContextPtr ctx_;

  std::shared_ptr<cb::OnConnListener> connListener_;
  std::shared_ptr<cb::OnUserListener> userListener_;
  std::shared_ptr<cb::OnFriendshipListener> friendshipListener_;
  std::shared_ptr<cb::OnGroupListener> groupListener_;
  std::shared_ptr<cb::OnConversationListener> conversationListener_;
  std::shared_ptr<cb::OnAdvancedMsgListener> advancedMsgListener_;
  std::shared_ptr<cb::OnCustomBusinessListener> businessListener_;
  LocalMsgFailedFn localMsgFailedFn_;
  SelfInfoProvider selfInfoProvider_;
  PeerReadAppliedHook peerReadHook_;
  PayloadHandler platformNotifyHandler_;
  WatermarkHandler syncWatermarkHandler_;
};

}  // namespace pc::api_impl::engine
