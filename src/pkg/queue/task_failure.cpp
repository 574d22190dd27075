#include "pkg/queue/task_failure.h"

#include <string>

#include "tools/errs/errs.h"
#include "vylog/vylog.h"

namespace pc::queue {

// Kept out of line so that the stack starts at the worker that caught the failure.
__attribute__((noinline)) void LogTaskFailure(std::string_view format, std::string_view what) {
  std::string msg(format);
  if (auto at = msg.find("%v"); at != std::string::npos) msg.replace(at, 2, what);
  vylog::Warn(nullptr, msg, nullptr, {"stack", errs::StackText(errs::callers())});
}

errs::Error WorkerStartFailure(std::string_view queue, std::string_view what) {
  errs::Error err = errs::New(std::string(queue) + " worker could not start", {{"reason", std::string(what)}});
  vylog::Error(nullptr, "queue worker could not start", err, {"queue", queue});
  return err;
}

}  // namespace pc::queue
