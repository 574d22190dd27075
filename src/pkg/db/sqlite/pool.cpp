/*
 * Lends out SQLite connections to one holder at a time. A connection's own mutex gives exclusive
 * use, while busy_, guarded by mu_, records which readers are on loan. Reader claims a free slot,
 * and the end of the lease frees it and wakes a waiter, so a reader lease must end before its pool
 * does.
 */
#include "pkg/db/sqlite/pool.h"

namespace pc::sqlite {

Lease::~Lease() {
  if (!c_) return;
  // Cleared while the mutex is still held, so the next holder does not inherit this lease's
  // interrupter.
  c_->SetInterrupter(nullptr);
  if (lock_.owns_lock()) lock_.unlock();
  if (onRelease_) onRelease_();
}

std::expected<std::unique_ptr<Pool>, errs::Error> Pool::Open(const std::string& path, int readers,
                                                             const OpenOptions& opts) {
  auto p = std::make_unique<Pool>();
  auto w = Conn::Open(path, opts);
  if (!w) return std::unexpected(w.error());
  p->writer_ = std::move(*w);
  OpenOptions ro = opts;
  ro.create = false;
  ro.queryOnly = true;
  for (int i = 0; i < readers; ++i) {
    auto r = Conn::Open(path, ro);
    if (!r) return std::unexpected(r.error());
    p->readers_.push_back(std::move(*r));
    p->busy_.push_back(false);
  }
  return p;
}

Lease Pool::Writer() { return Lease(*writer_, std::unique_lock(writer_->mutex())); }

Lease Pool::Reader() {
  if (readers_.empty()) return Writer();
  std::unique_lock lock(mu_);
  size_t i = 0;
  // The predicate leaves the free slot's index in i: with busy_ = {true, false} it stops at 1.
  cv_.wait(lock, [&] {
    for (i = 0; i < busy_.size(); ++i)
      if (!busy_[i]) return true;
    return false;
  });
  busy_[i] = true;
  lock.unlock();
  // mu_ is released before the connection's mutex is taken: Each can hold that mutex without
  // setting busy_, and waiting for it must not block other borrowers.
  return Lease(*readers_[i], std::unique_lock(readers_[i]->mutex()), [this, i] {
    {
      std::lock_guard g(mu_);
      busy_[i] = false;
    }
    cv_.notify_one();
  });
}

void Pool::SetHook(const SqlHookPtr& hook) {
  if (writer_) writer_->SetHook(hook);
  for (auto& r : readers_) r->SetHook(hook);
}

void Pool::Each(const std::function<void(Conn&)>& fn) {
  if (writer_) fn(*Writer());
  for (auto& r : readers_) {
    std::lock_guard lock(r->mutex());
    fn(*r);
  }
}

errs::Error Pool::Close() {
  readers_.clear();
  busy_.clear();
  writer_.reset();
  return nullptr;
}

}  // namespace pc::sqlite
