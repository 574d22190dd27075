// Foreground, background, hang-up and network changes. The background flag travels in every new
// handshake; a hang-up pauses the read pump and the heartbeat through the foreground context
// (the write pump keeps running until sign-out); the return to the foreground starts them again
// under a new foreground context; each state change is reported to the server on a task of its own.
#include "omb_rix_sdk/background_report.h"
#include "omb_rix_sdk/user_context.h"
#include "pkg/common/dispatch.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {

bool UserContext::IsLongConnConnected() const {
  auto p = parts();
  return p && p->longConnMgr && p->longConnMgr->IsConnectedOnLock();
}

errs::Error UserContext::SetAppBackgroundStatus(const ccontext::ContextPtr& ctx, bool isBackground) {
  auto p = parts();
  if (!p || !p->longConnMgr) return nullptr;
  applyAppBackgroundLocal(ctx, *p, isBackground);
  p->tasks->Go("bgrep", "reportAppBackgroundStatus panic", [weak = weak_from_this(), ctx, p, isBackground] {
    if (auto self = weak.lock()) self->reportAppBackgroundStatus(ctx, p, isBackground);
  });
  return nullptr;
}

void UserContext::applyAppBackgroundLocal(const ccontext::ContextPtr& ctx, const Parts& p, bool isBackground) {
  p.longConnMgr->SetBackgroundOnLock(isBackground);
  if (isBackground) {
    const auto im = info_->GetIMConfig();
    if (im && im->StopGoroutineOnBackground) suspendForegroundPumps(ctx, p, "app in background");
    return;
  }
  resumeForegroundAfterSuspend(p);
}

void UserContext::suspendForegroundPumps(const ccontext::ContextPtr& ctx, const Parts& p, const std::string& reason) {
  {
    std::lock_guard lock(fgMu_);
    if (fg_.cancel) fg_.cancel(errs::New(reason));
  }
  p.longConnMgr->Close(ctx);
}

void UserContext::resumeForegroundAfterSuspend(const Parts& p) {
  // One resume at a time, and the old foreground context ends before the new one exists: pumps
  // of the old one can never run beside the new ones.
  std::lock_guard lock(fgMu_);
  if (!p.longConnMgr || p.longConnMgr->PumpsStartedOnLock()) return;
  // Only a running sign-in dials: a signed-out engine stays quiet whatever the host reports.
  if (GetLoginStatus(nullptr) != LoginStatus::Logged || p.ctx->Done()) return;
  if (fg_.cancel) fg_.cancel(errs::New("foreground resumed"));
  auto [fgCtx, fgCancel] = ccontext::WithCancelCause(ccontext::Context::Background());
  fg_ = {fgCtx, fgCancel};
  p.longConnMgr->startPumpsOnLock(p.ctx, fgCtx, false);
}

void UserContext::reportAppBackgroundStatus(const ccontext::ContextPtr& ctx, const PartsPtr& p, bool isBackground) {
  if (!p->longConnMgr || p->longConnMgr->GetConnectionStatusOnLock() != interaction::ConnStatusConnected) return;
  // Not ended by the caller's context (the host's call has long returned), but by the sign-in's,
  // so a sign-out never waits out the report; the call's operation and space stay.
  ccontext::ContextPtr reportCtx = p->ctx;
  if (auto op = ccontext::OperationID(ctx.get()); !op.empty()) reportCtx = ccontext::WithOperationID(reportCtx, op);
  reportCtx = ccontext::WithBoundSpaceId(reportCtx, ccontext::BoundSpaceId(ctx.get()));
  auto [limited, cancel] = ccontext::WithTimeout(reportCtx, kBackgroundReportTimeout.Get(), clock_);
  const auto send = options_.sendBackgroundReport ? options_.sendBackgroundReport : DefaultSendBackgroundReport();
  if (auto err = send(p->longConnMgr, limited, GetLoginUserID(), isBackground)) {
    vylog::Warn(limited.get(), "reportAppBackgroundStatus skip", err, {"isBackground", isBackground});
  } else if (!isBackground) {
    (void)common::DispatchWakeUp(limited, p->msgSyncerCh);
  }
  cancel();
}

void UserContext::ApplyHangup(const ccontext::ContextPtr& ctx) {
  auto p = parts();
  if (!p || !p->longConnMgr) return;
  p->longConnMgr->SetBackgroundOnLock(true);
  suspendForegroundPumps(ctx, *p, "app hangup");
}

errs::Error UserContext::LongConnDisConn(const ccontext::ContextPtr& ctx) {
  auto p = parts();
  if (!p || !p->longConnMgr) return nullptr;
  vylog::Info(ctx.get(), "UserContext LongConnDisConn begin",
              {"userCtxPtr", ptrText(), "userID", info_->UserID(), "loginStatus",
               static_cast<int32_t>(GetLoginStatus(nullptr))});
  p->longConnMgr->Close(ctx);
  return nullptr;
}

void UserContext::LongConnEnsureReadPump() {
  auto p = parts();
  if (!p || !p->longConnMgr) return;
  p->longConnMgr->ClearStopRetry();
  // Only a running sign-in dials (and while one is still starting, its own start brings the write
  // pump too).
  if (GetLoginStatus(nullptr) != LoginStatus::Logged) return;
  p->longConnMgr->EnsureReadPumpOnLock(p->ctx, foreground().ctx);
}

void UserContext::NetworkStatusChanged(const ccontext::ContextPtr& ctx) {
  (void)LongConnDisConn(ctx);
  auto p = parts();
  if (p && p->longConnMgr && !p->longConnMgr->PumpsStartedOnLock()) LongConnEnsureReadPump();
}

}  // namespace pc::omb_rix_sdk
