// The ordered end of one sign-in. Tasks are stopped and waited for (within a bound) before the
// database closes, so no task of the sign-in ever works on a closed or freed part: first nothing
// reconnects, then every context ends and the socket closes, then the tasks are joined, then the
// teardown hooks run, and only then does the database close. Nothing is sent to the server.
#include <chrono>
#include <exception>

#include "omb_rix_sdk/user_context.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {
namespace {

std::chrono::milliseconds LeftOf(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void RunTeardownHook(const ccontext::ContextPtr& ctx, const std::string& name, const std::function<void()>& hook) {
  try {
    hook();
  } catch (const std::exception& e) {
    vylog::Warn(ctx.get(), "logout teardown hook failed", errs::New(e.what()), {"hook", name});
  } catch (...) {
    vylog::Warn(ctx.get(), "logout teardown hook failed", errs::New("unknown exception"), {"hook", name});
  }
}

}  // namespace

void UserContext::Exit() {
  auto p = parts();
  vylog::Info(p ? p->ctx.get() : nullptr, "UserContext Exit begin",
              {"userCtxPtr", ptrText(), "userID", info_->UserID(), "loginUserID", GetLoginUserID(), "loginStatus",
               static_cast<int32_t>(GetLoginStatus(nullptr))});
  // Under the status lock: a sign-in starting its tasks either finishes starting them before this
  // (and the join sees them) or finds its context ended.
  std::lock_guard lock(w_);
  if (p && p->cancel) p->cancel();
}

void UserContext::shutdownParts(const PartsPtr& p) {
  if (!p) return;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kShutdownJoinLimit.Get());
  // 1. The read pump must not dial again once its connection closes.
  if (p->longConnMgr) p->longConnMgr->StopRetry();
  // 2. Every task of the sign-in sees its context end; dials and back-off waits end with it.
  if (auto fg = foreground(); fg.cancel) fg.cancel(errs::New("sdk logout"));
  Exit();
  // 3. A read blocked on the socket ends now rather than at its deadline.
  if (p->longConnMgr) (void)p->longConnMgr->closeOnLock();
  // 4. The send queue closes with the write pump, which ends with the sign-in context.
  // 5. Join the pumps and the engine's own tasks (never the task this sign-out runs on).
  p->tasks->Close();
  bool allEnded = p->longConnMgr ? p->longConnMgr->JoinPumpsWithin(LeftOf(deadline)) : true;
  allEnded = p->tasks->WaitAll(LeftOf(deadline)) && allEnded;
  p->tasks->Release();
  if (!allEnded) {
    vylog::Warn(p->ctx.get(), "logout tasks still running after the join limit, going on", nullptr,
                {"limitMs", std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownJoinLimit.Get()).count()});
  }
  // 6. Teardown hooks of the later parts, in the order they were added.
  std::vector<std::pair<std::string, std::function<void()>>> hooks;
  {
    std::lock_guard lock(hooksMu_);
    hooks.swap(teardownHooks_);
  }
  for (const auto& [name, hook] : hooks) RunTeardownHook(p->ctx, name, hook);
  // 7. The database closes last; a task that outlived the join finds it closed, never freed.
  if (auto db = DB()) {
    if (auto err = db->Close(p->ctx.get())) {
      vylog::Warn(p->ctx.get(), "TriggerCmdLogout db recycle resources failed...", err);
    }
  }
}

}  // namespace pc::omb_rix_sdk
