/*
 * Runs a command loop on its own thread under a cancellable child context. Stop cancels that child
 * and then joins; Join alone waits for the loop to end by itself.
 */
#include "pkg/common/loop_thread.h"

#include "pkg/common/thread_name.h"

namespace pc::common {

std::unique_ptr<LoopThread> LoopThread::Start(const ccontext::ContextPtr& ctx, std::shared_ptr<CommandWorker> worker,
                                              std::string_view tag, std::string_view role,
                                              std::function<void()> afterLoop) {
  std::unique_ptr<LoopThread> loop(new LoopThread());
  auto pair = ccontext::WithCancel(ctx ? ctx : ccontext::Context::Background());
  ccontext::ContextPtr loopCtx = pair.first;
  loop->cancel_ = pair.second;
  // Tag and role are copied into strings since the caller's views may be gone before the thread
  // reads them.
  loop->thread_ = std::thread([loopCtx, worker = std::move(worker), tag = std::string(tag), role = std::string(role),
                               afterLoop = std::move(afterLoop)] {
    NameCurrentThread(tag, role);
    if (worker) DoListener(loopCtx, *worker);
    if (afterLoop) afterLoop();
  });
  return loop;
}

LoopThread::~LoopThread() { Stop(); }

void LoopThread::Stop() {
  if (cancel_) cancel_();
  Join();
}

void LoopThread::Join() {
  // A thread cannot join itself, and one already joined is no longer joinable, so repeated calls
  // do nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace pc::common
