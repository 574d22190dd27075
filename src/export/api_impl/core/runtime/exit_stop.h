// Ends the running engines when the host process exits without signing out.
#pragma once

namespace pc::api_impl::engine_runtime {

// Registers a process-exit handler that signs every running engine out locally (threads joined,
// socket and database closed; the stored session is kept, so the next start restores it). Called at
// load and at each engine sign-in. The TLS library is initialised first, so its own exit clean-up
// is registered earlier and runs after the engines have stopped using it.
void RegisterEngineStopAtExit();

// The handler's work, for tests: the number of engines it signed out.
int StopRunningEnginesForExit();

}  // namespace pc::api_impl::engine_runtime
