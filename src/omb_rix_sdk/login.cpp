// The sign-in state machine: the status, the guard against a second sign-in, the initialisation
// of one sign-in, the tasks it starts, the sign-out watcher and the local sign-out.
#include <chrono>

#include "omb_rix_sdk/user_context.h"
#include "pkg/common/dispatch.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {
namespace {

int64_t MillisSince(const std::shared_ptr<timer::Clock>& clock, timer::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
}

std::string DurationText(timer::Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0) + "ms";
}

}  // namespace

LoginStatus UserContext::GetLoginStatus(const ccontext::ContextPtr&) const {
  std::lock_guard lock(w_);
  return loginStatus_;
}

void UserContext::setLoginStatus(LoginStatus status) {
  std::lock_guard lock(w_);
  loginStatus_ = status;
}

errs::Error UserContext::tryBeginLoginOnLock(uint64_t* seq) {
  std::lock_guard lock(w_);
  if (loginStatus_ == LoginStatus::LoggingIn || loginStatus_ == LoginStatus::Logged) return sdkerrs::ErrLoginRepeat();
  // Nothing would tell the engine where its database lives or which server to reach.
  if (!info_->GetIMConfig()) return sdkerrs::ErrInternal()->WrapMsg("engine not configured");
  loginStatus_ = LoginStatus::LoggingIn;
  *seq = ++loginSeq_;
  return nullptr;
}

bool UserContext::live(const ccontext::ContextPtr& ctx, const Parts& p) const {
  return !p.ctx->Done() && !(ctx && ctx->Done());
}

errs::Error UserContext::Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) {
  uint64_t seq = 0;
  if (auto err = tryBeginLoginOnLock(&seq)) {
    if (errs::Is(err, sdkerrs::ErrLoginRepeat())) {
      vylog::Info(ctx.get(), "login skip, already logging or logged", {"userID", userID, "err", errs::Text(err)});
    } else {
      vylog::Error(ctx.get(), "login refused", err, {"userID", userID});
    }
    return err;
  }
  // The parts this sign-in began with: a sign-out that rebuilds meanwhile never changes them.
  const PartsPtr p = parts();
  vylog::Info(ctx.get(), "startup login begin", {"userID", userID});
  const auto start = clock_->Now();
  info_->SetUserID(userID);
  {
    std::lock_guard lock(partsMu_);
    loginUserID_ = userID;
  }
  info_->SetToken(token);

  // The sign-in's tasks run under the sign-in context (so a sign-out always ends them), with the
  // operation identifier of the call.
  ccontext::ContextPtr runCtx = p->ctx;
  if (auto op = ccontext::OperationID(ctx.get()); !op.empty()) runCtx = ccontext::WithOperationID(runCtx, op);

  std::vector<PendingUpdate> pending;
  std::shared_ptr<db_interface::DataBase> opened;
  if (auto err = initialize(runCtx, *p, userID, &pending, &opened)) {
    if (!live(ctx, *p)) return abandonLogin(ctx, seq, userID, opened);
    {
      std::lock_guard lock(w_);
      if (loginSeq_ == seq && loginStatus_ == LoginStatus::LoggingIn) loginStatus_ = LoginStatus::LoggedOut;
    }
    vylog::Error(ctx.get(), "login initialize failed, reset to logout", err, {"userID", userID});
    return err;
  }
  if (auto err = run(runCtx, p, std::move(pending))) return abandonLogin(ctx, seq, userID, opened);
  bool signedIn = false;
  {
    // Checked again under the status lock: a sign-out that cancelled after run must not find 3.
    std::lock_guard lock(w_);
    if (live(ctx, *p)) {
      loginStatus_ = LoginStatus::Logged;
      signedIn = true;
    }
  }
  if (!signedIn) return abandonLogin(ctx, seq, userID, opened);
  const auto cost = clock_->Now() - start;
  vylog::Info(ctx.get(), "login success, longConnMgr started",
              {"userCtxPtr", ptrText(), "userID", userID, "loginCost", DurationText(cost)});
  vylog::Debug(ctx.get(), "login success...", {"login cost time: ", DurationText(cost)});
  return nullptr;
}

errs::Error UserContext::abandonLogin(const ccontext::ContextPtr& ctx, uint64_t seq, const std::string& userID,
                                      const std::shared_ptr<db_interface::DataBase>& opened) {
  // The sign-out that ended this sign-in closes the store it finds; this one closes its own too,
  // whichever of them came first (closing twice is harmless).
  if (opened) (void)opened->Close(ccontext::Context::Background().get());
  {
    std::lock_guard lock(w_);
    // A sign-out rebuilt the parts already (status 1); a later sign-in keeps its own status.
    if (loginSeq_ == seq && loginStatus_ != LoginStatus::NotInitialised) loginStatus_ = LoginStatus::LoggedOut;
  }
  vylog::Warn(ctx.get(), "login ended by a sign-out", nullptr, {"userID", userID});
  return sdkerrs::ErrLoginOut();
}

errs::Error UserContext::initialize(const ccontext::ContextPtr& ctx, const Parts& p, const std::string& userID,
                                    std::vector<PendingUpdate>* pending,
                                    std::shared_ptr<db_interface::DataBase>* opened) {
  const auto im = info_->GetIMConfig();
  const std::string dataDir = im ? im->DataDir : std::string();
  const int logLevel = im ? static_cast<int>(im->LogLevel) : 0;
  vylog::Info(ctx.get(), "startup initialize begin", {"userID", userID, "dataDir", dataDir});
  const auto start = clock_->Now();

  auto [db, openErr] = options_.openDataBase(ctx, userID, dataDir, logLevel);
  {
    std::lock_guard lock(w_);
    if (!live(ctx, p)) {
      // Signed out while the store opened: the handle never becomes the user context's.
      if (db) (void)db->Close(ccontext::Context::Background().get());
      return sdkerrs::ErrLoginOut();
    }
    std::lock_guard partsLock(partsMu_);
    db_ = db;
    *opened = db;
  }
  if (openErr || !db) {
    vylog::Error(ctx.get(), "startup initialize db failed", openErr,
                 {"userID", userID, "costMs", MillisSince(clock_, start)});
    return sdkerrs::ErrInternal()->WrapMsg("init database " + (openErr ? errs::Text(openErr) : std::string("no store")));
  }
  db->SetSpaceId(currentSpaceId());
  vylog::Info(ctx.get(), "startup initialize db", {"userID", userID, "costMs", MillisSince(clock_, start)});

  const auto sendingStart = clock_->Now();
  *pending = checkSendingMessage(ctx, *db);
  vylog::Info(ctx.get(), "startup initialize sending", {"userID", userID, "costMs", MillisSince(clock_, sendingStart)});

  p.user->SetLoginUserID(userID);
  p.relation->SetDataBase(db);
  p.relation->SetLoginUserID(userID);
  if (p.group) {
    p.group->SetDataBase(db);
    p.group->SetLoginUserID(userID);
  }
  if (p.msgSyncer) {
    p.msgSyncer->SetLoginUserID(userID);
    p.msgSyncer->SetDataBase(db);
  }
  p.conversation->SetLoginUserID(userID);
  p.conversation->SetDataBase(db);
  p.conversation->SetPlatform(im ? im->PlatformID : 0);
  p.conversation->SetDataDir(dataDir);
  vylog::Info(ctx.get(), "startup initialize finish", {"userID", userID, "costMs", MillisSince(clock_, start)});
  return nullptr;
}

errs::Error UserContext::run(const ccontext::ContextPtr& ctx, const PartsPtr& p, std::vector<PendingUpdate> pending) {
  const auto im = info_->GetIMConfig();
  vylog::Info(ctx.get(), "UserContext run begin longConnMgr",
              {"userCtxPtr", ptrText(), "userID", info_->UserID(), "wsAddr", im ? im->WsAddr : std::string()});
  // Checked and started as one step against the sign-out's cancel (taken under the same lock), so
  // either every task below is known to the sign-out's join or none starts.
  std::lock_guard lock(w_);
  if (!live(ctx, *p)) return sdkerrs::ErrLoginOut();
  p->longConnMgr->startPumpsOnLock(ctx, foreground().ctx, true);
  if (p->msgSyncer) {
    p->tasks->Go("syncer", "msgSyncer panic", [syncer = p->msgSyncer, ctx] { syncer->DoListener(ctx); });
  }
  p->tasks->Go("evloop", "DoListener panic",
               [runLoop = options_.loops.runEventLoop, ctx = p->ctx, conv = p->conversation] { runLoop(ctx, conv); });
  p->tasks->Go("logout", "logoutListener panic",
               [weak = weak_from_this(), ctx, queue = p->loginMgrCh] { logoutListener(weak, ctx, queue); });
  if (!pending.empty()) {
    // The recovered previews go through the running event loop in their order, off the sign-in's
    // own task: a full queue can never hold the sign-in up.
    p->tasks->Go("recov", "recovery post panic", [ctx, queue = p->conversationEventQueue, pending = std::move(pending)] {
      for (const auto& u : pending) {
        if (ctx->Done()) return;
        (void)common::DispatchUpdateConversation(ctx, u.conversationID, conversation_msg::ConvActLatestMsg,
                                                 u.conversation, queue);
      }
    });
  }
  return nullptr;
}

void UserContext::logoutListener(const std::weak_ptr<UserContext>& weak, const ccontext::ContextPtr& ctx,
                                 const common::CmdQueuePtr& loginMgrCh) {
  for (;;) {
    std::optional<common::Cmd2Value> cmd = loginMgrCh->Receive(*ctx);
    if (!cmd) {
      vylog::Info(ctx.get(), "logoutListener done sdk logout.....");
      return;
    }
    vylog::Debug(ctx.get(), "logoutListener exit");
    // Taken per command: a waiting watcher never keeps the user context alive.
    if (auto self = weak.lock()) {
      if (auto err = self->LogoutLocal(ctx)) vylog::Error(ctx.get(), "logout error", err);
    }
  }
}

// ---- sign-out --------------------------------------------------------------------------------------

void UserContext::waitLoginLeaveLogging() {
  if (GetLoginStatus(nullptr) != LoginStatus::LoggingIn) return;
  const auto deadline = clock_->Now() + kLoginLeaveWait;
  while (clock_->Now() < deadline) {
    (void)ccontext::Context::Background()->Sleep(kLoginLeavePoll, clock_);
    if (GetLoginStatus(nullptr) != LoginStatus::LoggingIn) return;
  }
  if (GetLoginStatus(nullptr) == LoginStatus::LoggingIn) {
    vylog::Warn(nullptr, "logout wait login in-flight timeout, continue", nullptr,
                {"loginStatus", static_cast<int32_t>(LoginStatus::LoggingIn), "wait", "200ms"});
  }
}

errs::Error UserContext::Logout(const ccontext::ContextPtr& ctx, bool) { return LogoutLocal(ctx); }

errs::Error UserContext::LogoutLocal(const ccontext::ContextPtr& ctx) {
  std::lock_guard logoutLock(logoutMu_);
  waitLoginLeaveLogging();
  const LoginStatus status = GetLoginStatus(nullptr);
  if (status == LoginStatus::LoggedOut) {
    vylog::Debug(ctx.get(), "UserContext logout skip, already logged out");
    return nullptr;
  }
  vylog::Info(ctx.get(), "UserContext logout begin",
              {"userCtxPtr", ptrText(), "userID", info_->UserID(), "isTokenValid", true, "loginStatus",
               static_cast<int32_t>(status)});
  PartsPtr old = parts();
  shutdownParts(old);
  InitResources();
  // The old parts go last: their destructors end the connection's I/O thread and the batcher's worker.
  old.reset();
  vylog::Info(ctx.get(), "UserContext logout finish", {"userCtxPtr", ptrText(), "isTokenValid", true});
  vylog::Debug(ctx.get(), "TriggerCmdLogout client success...", {"isTokenValid", true});
  return nullptr;
}

}  // namespace pc::omb_rix_sdk
