// Logging of a submitted function that failed, with the stack of the worker that caught it, and
// of a worker that could not start.
#pragma once

#include <string_view>

#include "tools/errs/errs.h"

namespace pc::queue {

// `format` holds one "%v", filled with `what`.
void LogTaskFailure(std::string_view format, std::string_view what);

// The error of a worker thread that could not be started, logged as well, for the submitter.
errs::Error WorkerStartFailure(std::string_view queue, std::string_view what);

}  // namespace pc::queue
