// A command loop on a thread of its own: the thread names itself "<tag>-<role>" as it starts and
// runs DoListener over its worker until the given context ends or Stop is called. The owner joins
// it, so a sign-out can wait for the loop to be gone before the engine parts it uses go away.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/ccontext/context.h"
#include "pkg/common/do_listener.h"

namespace pc::common {

class LoopThread {
 public:
  // Starts the loop under a child of `ctx`. `afterLoop` runs on the loop's thread once DoListener
  // has returned (for the worker's own closing line).
  static std::unique_ptr<LoopThread> Start(const ccontext::ContextPtr& ctx, std::shared_ptr<CommandWorker> worker,
                                           std::string_view tag, std::string_view role,
                                           std::function<void()> afterLoop = {});

  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // Stops and joins.
  ~LoopThread();

  // Ends the loop (commands still queued stay unhandled) and waits for the thread. A command being
  // handled is finished first. Safe to call more than once; never call it from the loop itself.
  void Stop();
  // Waits for the thread to end on its own (its context ended); returns at once after Stop.
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  LoopThread() = default;

  std::thread thread_;
  ccontext::CancelFunc cancel_;
};

}  // namespace pc::common
