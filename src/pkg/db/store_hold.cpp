// How an operation holds the store: under the store lock, on one connection, with its request
// context watched for cancellation.
#include <atomic>
#include <utility>

#include "pkg/ccontext/context.h"
#include "pkg/db/database.h"

namespace pc::db {

// Raises a flag when the context is done. The flag is shared with the context's callback, which
// may still run on the cancelling task after the watch has ended; the error itself is read on the
// task that runs the statement, while the context is alive.
class ContextWatch final : public sqlite::Interrupter {
 public:
  explicit ContextWatch(Ctx ctx) : ctx_(ctx), fired_(std::make_shared<std::atomic<bool>>(false)) {
    done_ = ctx->OnDone([fired = fired_] { fired->store(true, std::memory_order_release); });
  }
  bool Interrupted() const override { return fired_->load(std::memory_order_acquire); }
  errs::Error Reason() const override {
    auto err = ctx_->Err();
    return err ? err : errs::Canceled();
  }

 private:
  Ctx ctx_;
  std::shared_ptr<std::atomic<bool>> fired_;
  ccontext::Context::DoneCallback done_;
};

StoreHold::StoreHold() = default;
StoreHold::StoreHold(StoreHold&&) noexcept = default;
StoreHold::~StoreHold() = default;

void StoreHold::Watch(Ctx ctx) {
  if (!ctx || !lease_) return;
  watch_ = std::make_unique<ContextWatch>(ctx);
  lease_->Watch(watch_.get());
}

bool DataBase::EachConnection(const std::function<void(sqlite::Conn&)>& fn) {
  std::unique_lock lock(mRWMutex_);
  std::unique_lock open(openMu_);
  if (!conn_) return false;
  conn_->Each(fn);
  return true;
}

StoreHold DataBase::leased(StoreHold hold, bool writer, Ctx ctx) const {
  if (!conn_) return StoreHold();
  if (writer) {
    hold.lease_.emplace(conn_->Writer());
  } else {
    hold.lease_.emplace(conn_->Reader());
  }
  hold.Watch(ctx);
  return hold;
}

StoreHold DataBase::reading(Ctx ctx) const {
  StoreHold hold;
  hold.shared_ = std::shared_lock(mRWMutex_);
  return leased(std::move(hold), false, ctx);
}

StoreHold DataBase::readingWriteConnection(Ctx ctx) const {
  StoreHold hold;
  hold.shared_ = std::shared_lock(mRWMutex_);
  return leased(std::move(hold), true, ctx);
}

StoreHold DataBase::readingBesideWriter(Ctx ctx) const {
  StoreHold hold;
  hold.open_ = std::shared_lock(openMu_);
  return leased(std::move(hold), false, ctx);
}

StoreHold DataBase::writing(Ctx ctx) {
  StoreHold hold;
  hold.exclusive_ = std::unique_lock(mRWMutex_);
  return leased(std::move(hold), true, ctx);
}

}  // namespace pc::db
