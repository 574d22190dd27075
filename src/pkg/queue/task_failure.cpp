#include "pkg/queue/task_failure.h"

#include <string>

#include "tools/errs/errs.h"
#include "vylog/vylog.h"

namespace pc::queue {

void LogTaskFailure(std::string_view format, std::string_view what) {
  std::string msg(format);
  if (auto at = msg.find("%v"); at != std::string::npos) msg.replace(at, 2, what);
  vylog::Warn(nullptr, msg, nullptr, {"stack", errs::StackText(errs::callers(1))});
}

}  // namespace pc::queue
