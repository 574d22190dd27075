// Work for the GTK main thread, which alone touches windows and the manager's maps.
#pragma once

#include <functional>

namespace glancer {

// Queues `task` on the main loop from any thread. Tasks run in the order they were queued, each
// behind everything queued before it, never at once on the caller's stack.
void QueueOnMainThread(std::function<void()> task);

}  // namespace glancer
