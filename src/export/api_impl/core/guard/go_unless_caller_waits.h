// Work of a host call that may run in place: when the calling thread only waits for the call's
// answer (the C entry points), a task would add a hand-over between threads and nothing else.
#pragma once

#include <functional>

namespace pc::api_impl::guard {

// As goWithBoundSpace, but when the calling thread only waits for this call's answer
// (api_intf::takeCallerWaits) `fn` runs at once on it, with the same binding and failure handling.
void goWithBoundSpaceUnlessCallerWaits(std::function<void()> fn);

}  // namespace pc::api_impl::guard
