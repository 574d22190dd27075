// The engine user context: the one object through which a core instance drives the messaging
// engine of one account. It owns, for one sign-in at a time, the contexts, the command queues, the
// long-connection manager, the modules, the message syncer and the conversation engine; every
// sign-out stops and joins their tasks, closes the database and builds them anew. Configuration,
// listener slots and the hooks the core instance sets are kept across sign-outs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/conversation_msg/conversation.h"
#include "internal/group/group.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/relation/relation.h"
#include "internal/user/user.h"
#include "omb_rix_sdk/inbound_loops.h"
#include "omb_rix_sdk/task_group.h"
#include "omb_rix_sdk_callback/api_err_callback.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"

namespace pc::omb_rix_sdk {

namespace cb = omb_rix_sdk_callback;
using api_impl::engine::LoginStatus;

// A sign-out waits this long for a sign-in still in status 2, polling every kLoginLeavePoll.
inline constexpr std::chrono::milliseconds kLoginLeaveWait{200};
inline constexpr std::chrono::milliseconds kLoginLeavePoll{20};
// How long a sign-out waits for the tasks of the sign-in (and the teardown hooks) to end.
inline constinit timer::TimingConstant kShutdownJoinLimit{std::chrono::seconds(5)};
// How long a return to the foreground waits for the pumps of the ended foreground to stop.
inline constexpr std::chrono::seconds kResumeWaitForEndingPumps{1};
// The background report's own time limit.
inline constinit timer::TimingConstant kBackgroundReportTimeout{std::chrono::seconds(3)};

// Opens the account database (NewDataBase); the handle comes back with any error.
using OpenDataBaseFn = std::function<std::pair<std::shared_ptr<db_interface::DataBase>, errs::Error>(
    const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& dataDir, int logLevel)>;
// Sends the background report (request 2004) over the manager and waits for its answer.
using SendBackgroundReportFn = std::function<errs::Error(const interaction::LongConnMgrPtr& mgr,
                                                         const ccontext::ContextPtr& ctx, const std::string& userID,
                                                         bool isBackground)>;

struct UserContextOptions {
  // Queues, the manager, the sign-out wait and the report time limit run on it; default clock when empty.
  std::shared_ptr<timer::Clock> clock;
  // The connection of each new long-connection manager, made with the thread tag; the TLS
  // WebSocket connection when empty.
  std::function<interaction::LongConnPtr(const std::string& threadTag)> newLongConn;
  OpenDataBaseFn openDataBase;
  SendBackgroundReportFn sendBackgroundReport;
  InboundLoops loops;
};

class UserContext final : public api_impl::engine::UserContext, public std::enable_shared_from_this<UserContext> {
 public:
  // A fresh user context with a fresh, empty configuration; InitResources is still to be called.
  static std::shared_ptr<UserContext> New(UserContextOptions options = {});
  ~UserContext() override;
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;

  // ---- construction and configuration ----
  void InitResources() override;
  bool InitSDK(const ccontext::IMConfig& config, std::shared_ptr<cb::OnConnListener> listener) override;
  void UnInitSDK() override;
  void SetSpaceId(const std::string& spaceId) override;

  // ---- sign-in and sign-out ----
  errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) override;
  // Always local: the engine never tells the server of a sign-out.
  errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) override;
  errs::Error LogoutLocal(const ccontext::ContextPtr& ctx);
  LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const override;
  // Cancels the sign-in context.
  void Exit();

  // ---- listener slots ----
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

  // ---- hooks ----
  void SetLocalMsgFailedFn(api_impl::engine::LocalMsgFailedFn fn) override;
  void SetSelfInfoProvider(api_impl::engine::SelfInfoProvider provider) override;
  void SetPeerReadHook(api_impl::engine::PeerReadAppliedHook hook) override;
  bool SetSelfSenderAvatar(const std::string& providerId, const std::string& objectKey) override;
  void SetPlatformNotifyHandler(api_impl::engine::PayloadHandler handler) override;
  void SetSyncWatermarkHandler(api_impl::engine::WatermarkHandler handler) override;
  // Runs at the next sign-out after the sign-in's tasks have been joined and before the database
  // closes (e.g. a send queue closing and joining its workers); each hook runs once.
  void AddTeardownHook(std::string name, std::function<void()> hook);

  // ---- accessors ----
  std::string LoginUserID() const override { return GetLoginUserID(); }
  std::string GetLoginUserID() const;
  ccontext::GlobalConfigPtr Info() const override { return info_; }
  ccontext::ContextPtr Context() const override;
  std::shared_ptr<db_interface::DataBase> DB() const override;
  std::shared_ptr<conversation_msg::Conversation> Conversation() const;
  std::shared_ptr<user::User> User() const;
  std::shared_ptr<group::Group> Group() const;
  std::shared_ptr<relation::Relation> Relation() const;
  interaction::LongConnMgrPtr LongConnMgr() const;
  MessageSyncerPtr MsgSyncer() const;
  // The foreground context in force now.
  ccontext::ContextPtr ForegroundContext() const;
  // "u<n>": the prefix of every thread this user context's parts start.
  const std::string& ThreadTag() const { return tag_; }
  // The current sign-in's own tasks and long-connection pumps: how many started and how many were
  // joined (diagnostics and tests; a sign-out's teardown hooks see every one joined).
  common::JoinCount SignInTaskJoins() const;

  // ---- foreground, background and network ----
  bool IsLongConnConnected() const override;
  errs::Error SetAppBackgroundStatus(const ccontext::ContextPtr& ctx, bool isBackground) override;
  void ApplyHangup(const ccontext::ContextPtr& ctx) override;
  void NetworkStatusChanged(const ccontext::ContextPtr& ctx) override;
  errs::Error LongConnDisConn(const ccontext::ContextPtr& ctx) override;
  void LongConnEnsureReadPump() override;

 private:
  // Everything one sign-in runs on; replaced whole by InitResources. A sign-in keeps the parts it
  // began with, so a sign-out that rebuilds under it never changes what it works on.
  struct Parts {
    ccontext::ContextPtr baseCtx;
    ccontext::ContextPtr ctx;  // the sign-in context, carrying the API-error callback
    ccontext::CancelFunc cancel;
    common::CmdQueuePtr conversationEventQueue;
    common::CmdQueuePtr msgSyncerCh;
    common::CmdQueuePtr loginMgrCh;
    interaction::LongConnMgrPtr longConnMgr;
    std::shared_ptr<cb::apiErrCallback> apiErr;
    std::shared_ptr<user::User> user;
    std::shared_ptr<relation::Relation> relation;
    std::shared_ptr<group::Group> group;
    MessageSyncerPtr msgSyncer;
    std::shared_ptr<conversation_msg::Conversation> conversation;
    std::shared_ptr<TaskGroup> tasks;
  };
  using PartsPtr = std::shared_ptr<const Parts>;

  struct ListenerSlots;
  struct Foreground {
    ccontext::ContextPtr ctx;
    ccontext::CancelCauseFunc cancel;
  };
  // A recovered message's conversation preview, posted once the event loop runs.
  struct PendingUpdate {
    std::string conversationID;
    model_struct::LocalConversation conversation;
  };

  UserContext(UserContextOptions options, std::string tag);

  PartsPtr parts() const;
  void setFGCtx(Foreground fg);
  Foreground foreground() const;
  void setLoginStatus(LoginStatus status);
  std::string ptrText() const;
  std::string currentSpaceId() const;
  void wireListeners(const Parts& p);
  void applyHooks(const Parts& p);

  // sign-in (login.cpp)
  errs::Error tryBeginLoginOnLock(uint64_t* seq);
  errs::Error initialize(const ccontext::ContextPtr& ctx, const Parts& p, const std::string& userID,
                         std::vector<PendingUpdate>* pending, std::shared_ptr<db_interface::DataBase>* opened);
  errs::Error run(const ccontext::ContextPtr& ctx, const PartsPtr& p, std::vector<PendingUpdate> pending);
  errs::Error abandonLogin(const ccontext::ContextPtr& ctx, uint64_t seq, const std::string& userID,
                           const std::shared_ptr<db_interface::DataBase>& opened);
  bool live(const ccontext::ContextPtr& ctx, const Parts& p) const;
  static void logoutListener(const std::weak_ptr<UserContext>& weak, const ccontext::ContextPtr& ctx,
                             const common::CmdQueuePtr& loginMgrCh);
  void waitLoginLeaveLogging();

  // sign-out (shutdown.cpp)
  void shutdownParts(const PartsPtr& p);

  // recovery (sending_recovery.cpp)
  std::vector<PendingUpdate> checkSendingMessage(const ccontext::ContextPtr& ctx, db_interface::DataBase& db);
  errs::Error handlerSendingMsg(const ccontext::ContextPtr& ctx, db_interface::DataBase& db,
                                const model_struct::LocalSendingMessages& row, std::vector<PendingUpdate>* pending);

  // foreground (app_background.cpp)
  void applyAppBackgroundLocal(const ccontext::ContextPtr& ctx, const Parts& p, bool isBackground);
  void suspendForegroundPumps(const ccontext::ContextPtr& ctx, const Parts& p, const std::string& reason);
  void resumeForegroundAfterSuspend(const Parts& p);
  void reportAppBackgroundStatus(const ccontext::ContextPtr& ctx, const PartsPtr& p, bool isBackground);

  const UserContextOptions options_;
  const std::shared_ptr<timer::Clock> clock_;
  const std::string tag_;
  const ccontext::GlobalConfigPtr info_ = std::make_shared<ccontext::GlobalConfig>();
  const std::shared_ptr<ListenerSlots> slots_;

  mutable std::mutex partsMu_;  // guards parts_, db_, loginUserID_
  PartsPtr parts_;
  std::shared_ptr<db_interface::DataBase> db_;
  std::string loginUserID_;

  mutable std::mutex fgMu_;  // guards fg_; a resume replaces it as one step
  Foreground fg_;

  mutable std::mutex w_;  // guards loginStatus_ and loginSeq_
  LoginStatus loginStatus_ = LoginStatus::LoggedOut;
  uint64_t loginSeq_ = 0;  // counts the sign-ins that began

  std::mutex logoutMu_;  // one sign-out at a time

  mutable std::mutex hooksMu_;
  api_impl::engine::LocalMsgFailedFn localMsgFailedFn_;
  api_impl::engine::SelfInfoProvider selfInfoProvider_;
  api_impl::engine::PeerReadAppliedHook peerReadHook_;
  bool hasSenderAvatar_ = false;
  conversation_msg::SelfSenderAvatar senderAvatar_;
  api_impl::engine::PayloadHandler platformNotifyHandler_;
  api_impl::engine::WatermarkHandler syncWatermarkHandler_;
  std::vector<std::pair<std::string, std::function<void()>>> teardownHooks_;
};

// Installs the real user context as the maker of every new core instance's engine session.
void InstallUserContextFactory();

}  // namespace pc::omb_rix_sdk
