/*
 * Builds and tears down the manager and keeps the state its threads share: status, context and
 * closing reason under w_, the listener, the background flag and the two frame handlers each under
 * a lock of their own. A close goes from Close to closeOnLock, which changes the status, ends the
 * connection's life and closes the socket under one lock. The free functions at the end forward to
 * a manager pointer that may be null.
 */
#include "internal/interaction/long_conn_mgr.h"

#include <fmt/format.h>

#include "internal/interaction/default_long_conn.h"
#include "vylog/vylog.h"

namespace pc::interaction {

const ConnContext* GetConnContext(const ccontext::Context* ctx) {
  if (!ctx) return nullptr;
  return ctx->ValueAs<ConnContext>(ccontext::Key::Text(kConnContextKey));
}

// Members are built in the order the class declares them: clock_ and threadTag_ must stay ahead of
// conn_ and Syncer_, which are built from them.
LongConnMgr::LongConnMgr(const ccontext::ContextPtr& ctx, common::CmdQueuePtr pushMsgAndMaxSeqCh,
                         common::CmdQueuePtr loginMgrCh, LongConnMgrOptions options)
    : clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()),
      threadTag_(std::move(options.threadTag)),
      serverClock_(options.serverClock ? options.serverClock : &timeutil::ProcessServerClock()),
      payloadTasks_(std::move(options.payloadTasks)),
      ctx_(ctx ? ctx : ccontext::Context::Background()),
      conn_(options.conn ? std::move(options.conn)
                         : NewDefaultLongConn({.tls = {}, .clock = clock_, .threadTag = threadTag_})),
      pushMsgAndMaxSeqCh_(std::move(pushMsgAndMaxSeqCh)),
      loginMgrCh_(std::move(loginMgrCh)),
      Syncer_(clock_),
      reconnectStrategy_(std::make_unique<ExponentialRetry>()) {}

std::shared_ptr<LongConnMgr> LongConnMgr::NewLongConnMgr(const ccontext::ContextPtr& ctx,
                                                         common::CmdQueuePtr pushMsgAndMaxSeqCh,
                                                         common::CmdQueuePtr loginMgrCh, LongConnMgrOptions options) {
  std::shared_ptr<LongConnMgr> m(
      new LongConnMgr(ctx, std::move(pushMsgAndMaxSeqCh), std::move(loginMgrCh), std::move(options)));
  // The batcher must not keep its manager alive.
  std::weak_ptr<LongConnMgr> weak = m;
  m->mb_ = PushBatcher::Make(
      [weak](std::vector<ccontext::ContextPtr> contexts, protocol::sdkws::PushMessages push) {
        // Once the last owner is gone, lock gives null, so a batch delivered while the destructor
        // runs is dropped.
        if (auto self = weak.lock()) self->doBatch(std::move(contexts), std::move(push));
      },
      m->clock_);
  return m;
}

LongConnMgr::~LongConnMgr() {
  // What the batcher still holds has nowhere to go once the manager is gone.
  if (mb_) mb_->Close();
  std::vector<PumpThread> threads;
  {
    std::lock_guard lock(pumpMu_);
    // The list is taken out so the joins run without pumpMu_; a pump that needs that lock to
    // finish can still get it.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (!t.thread.joinable()) continue;
    // The last owner may be a pump itself, at its very end.
    if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
    else t.thread.join();
  }
}

void LongConnMgr::SetListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConnListener> getter) {
  std::lock_guard lock(listenerMu_);
  listener_ = std::move(getter);
}

// The getter is copied and called outside the lock, so one that leads back to SetListener does not
// deadlock. Null when no getter is set.
LongConnMgr::ConnListenerPtr LongConnMgr::currentListener() {
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConnListener> getter;
  {
    std::lock_guard lock(listenerMu_);
    getter = listener_;
  }
  return getter ? getter() : nullptr;
}

std::string LongConnMgr::ptrText() const { return fmt::format("{}", fmt::ptr(this)); }

// ---- status and flags ----------------------------------------------------------------------------

bool LongConnMgr::IsConnectedOnLock() {
  std::lock_guard lock(w_);
  return connStatus_ == ConnStatusConnected;
}

int32_t LongConnMgr::GetConnectionStatusOnLock() {
  std::lock_guard lock(w_);
  return connStatus_;
}

// Stores the number only; closing the socket and ending the connection's life are left to
// closeOnLock.
void LongConnMgr::SetConnectionStatusOnLock(int32_t status) {
  std::lock_guard lock(w_);
  connStatus_ = status;
}

// Takes effect with the next handshake, where reConn puts the flag into the query; an open
// connection hears nothing from this call.
void LongConnMgr::SetBackgroundOnLock(bool background) {
  std::lock_guard lock(mutex_);
  IsBackground_ = background;
}

bool LongConnMgr::GetBackgroundOnLock() {
  std::lock_guard lock(mutex_);
  return IsBackground_;
}

void LongConnMgr::setClosedErr(errs::Error err) {
  std::lock_guard lock(w_);
  closedErr_ = std::move(err);
}

errs::Error LongConnMgr::closedErr() {
  std::lock_guard lock(w_);
  return closedErr_;
}

ccontext::ContextPtr LongConnMgr::managerCtx() {
  std::lock_guard lock(w_);
  return ctx_;
}

void LongConnMgr::Close(const ccontext::ContextPtr& ctx) {
  if (GetConnectionStatusOnLock() != ConnStatusConnected) {
    vylog::Info(ctx.get(), "conn already closed");
    return;
  }
  vylog::Info(ctx.get(), "network change conn close");
  // Stored before the close, so closeOnLock logs it and the reason is there once a read fails
  // because of the close.
  setClosedErr(errs::New("closed by client network change"));
  if (auto err = closeOnLock()) vylog::Warn(ctx.get(), "actively close err", err);
}

// w_ is held until the socket is closed, so reConn cannot mark a new connection as open in
// between. Of two callers the first finds status 4 and closes; the second finds 2 and gets null.
errs::Error LongConnMgr::closeOnLock() {
  std::lock_guard lock(w_);
  if (connStatus_ != ConnStatusConnected) return nullptr;
  connStatus_ = ConnStatusClosed;
  vylog::Warn(ctx_.get(), "conn closed", closedErr_);
  if (endConnAlive_) endConnAlive_();
  return conn_->Close();
}

// Dispatch copies the handler under the shared lock and calls it later, so the old one may still
// run for a frame taken before this call.
void LongConnMgr::SetPlatformNotifyHandlerOnLock(PayloadHandler handler) {
  std::unique_lock lock(platformNotifyMu_);
  platformNotifyHandler_ = std::move(handler);
}

void LongConnMgr::SetSyncWatermarkHandlerOnLock(WatermarkHandler handler) {
  std::unique_lock lock(syncWatermarkMu_);
  syncWatermarkHandler_ = std::move(handler);
}

// ---- the forms for a manager that may be missing -------------------------------------------------

void EnsureReadPumpOnLock(const LongConnMgrPtr& m, const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx) {
  if (m) m->EnsureReadPumpOnLock(ctx, fgCtx);
}
// A missing manager counts as having no pumps.
bool PumpsStartedOnLock(const LongConnMgrPtr& m) { return m && m->PumpsStartedOnLock(); }
void StopRetry(const LongConnMgrPtr& m) {
  if (m) m->StopRetry();
}
void ClearStopRetry(const LongConnMgrPtr& m) {
  if (m) m->ClearStopRetry();
}
void SetPlatformNotifyHandlerOnLock(const LongConnMgrPtr& m, LongConnMgr::PayloadHandler handler) {
  if (m) m->SetPlatformNotifyHandlerOnLock(std::move(handler));
}
void SetSyncWatermarkHandlerOnLock(const LongConnMgrPtr& m, LongConnMgr::WatermarkHandler handler) {
  if (m) m->SetSyncWatermarkHandlerOnLock(std::move(handler));
}

}  // namespace pc::interaction
