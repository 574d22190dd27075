// Platform work that may hang (a display server that stops answering) runs on a task of the
// cached executor while the caller waits a bounded time. A task that overruns finishes on its own
// and its result is dropped.
#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "pkg/screenshot/capture_layer.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

using FrameWork = std::function<std::expected<BgraFrame, errs::Error>()>;

// The work's result, or ErrEmptyImage when it did not end within `limit` or could not start.
std::expected<BgraFrame, errs::Error> RunWithin(FrameWork work, std::chrono::milliseconds limit);

}  // namespace pc::screenshot
