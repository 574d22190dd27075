/*
 * Takes commands off the worker's queue and runs them one by one, logging before and after. A
 * handler's exception is logged and the loop moves on; a missing queue or an ended context makes
 * it return.
 */
#include "pkg/common/do_listener.h"

#include <exception>

#include "vylog/vylog.h"

namespace pc::common {
namespace {

void LogPanic(const ccontext::Context* ctx, const std::string& what) {
  std::string info = "panic: " + what + "\n" + errs::StackText(errs::callers(1));
  vylog::Warn(ctx, "DoListener panic", nullptr, {"panic info", info});
}

}  // namespace

void DoListener(const ccontext::ContextPtr& ctx, CommandWorker& worker) {
  const ccontext::ContextPtr loopCtx = ctx ? ctx : ccontext::Context::Background();
  for (;;) {
    // Asked for again on each round, so a worker that changes its queue is followed from the next
    // command on.
    CmdQueuePtr queue = worker.GetCh();
    if (!queue) {
      vylog::Warn(loopCtx.get(), "DoListener without a queue", nullptr);
      return;
    }
    std::optional<Cmd2Value> cmd = queue->Receive(*loopCtx);
    if (!cmd) {
      vylog::Info(loopCtx.get(), "conversation done sdk logout.....");
      return;
    }
    // Kept aside because the command is moved into Work, yet the lines logged afterwards still
    // need its context.
    const ccontext::ContextPtr cmdCtx = cmd->Ctx;
    vylog::KV kv{"caller", cmd->Caller, "cmd", cmd->Cmd, "value", cmd->Value.Describe()};
    vylog::Info(cmdCtx.get(), "recv cmd", kv);
    try {
      worker.Work(std::move(*cmd));
    } catch (const std::exception& e) {
      LogPanic(cmdCtx.get(), e.what());
      continue;
    } catch (...) {
      LogPanic(cmdCtx.get(), "unknown exception");
      continue;
    }
    vylog::Debug(cmdCtx.get(), "done cmd", kv);
  }
}

}  // namespace pc::common
