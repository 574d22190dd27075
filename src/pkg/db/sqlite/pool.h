// One write connection and a few read connections to one database file.
// A transaction stays on the connection that began it: writes and their reads use the writer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/db/sqlite/conn.h"

namespace pc::sqlite {

// Exclusive use of one connection for as long as it lives.
class Lease {
 public:
  Lease(Conn& c, std::unique_lock<std::mutex> lock, std::function<void()> onRelease = {})
      : c_(&c), lock_(std::move(lock)), onRelease_(std::move(onRelease)) {}
  Lease(Lease&& o) noexcept
      : c_(std::exchange(o.c_, nullptr)), lock_(std::move(o.lock_)), onRelease_(std::exchange(o.onRelease_, {})) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn& operator*() const { return *c_; }
  Conn* operator->() const { return c_; }
  // The connection's statements answer to `i` until the lease ends.
  void Watch(const Interrupter* i) { c_->SetInterrupter(i); }

 private:
  Conn* c_;
  std::unique_lock<std::mutex> lock_;
  std::function<void()> onRelease_;
};

class Pool {
 public:
  // Opens the writer first (it creates the file and switches the journal), then the readers.
  static std::expected<std::unique_ptr<Pool>, errs::Error> Open(const std::string& path, int readers,
                                                                const OpenOptions& opts);
  Lease Writer();
  // A free reader, waiting for one when all are busy; the writer when the pool has no readers.
  Lease Reader();
  void SetHook(const SqlHookPtr& hook);
  // Calls fn with each connection in turn, each held for the call.
  void Each(const std::function<void(Conn&)>& fn);
  errs::Error Close();

 private:
  std::unique_ptr<Conn> writer_;
  std::vector<std::unique_ptr<Conn>> readers_;
  std::vector<bool> busy_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace pc::sqlite
