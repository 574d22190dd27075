// The loop that feeds one command queue to its handler, one command at a time, in order.
#pragma once

#include "pkg/ccontext/context.h"
#include "pkg/common/cmd_queue.h"

namespace pc::common {

class CommandWorker {
 public:
  virtual ~CommandWorker() = default;
  // The queue this handler drains.
  virtual CmdQueuePtr GetCh() = 0;
  // Handles one command completely before returning.
  virtual void Work(Cmd2Value cmd) = 0;
};

// Runs until `ctx` is cancelled; commands still queued then stay unhandled. A command whose
// handler throws is logged with the stack ("DoListener panic") and the loop goes on.
void DoListener(const ccontext::ContextPtr& ctx, CommandWorker& worker);

}  // namespace pc::common
