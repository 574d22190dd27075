// A seam for tests of the walks in file_modes.h.
#pragma once

#include <functional>
#include <string>

namespace pc::fs::testing_hooks {

// Runs after the walk has opened and examined an entry and before it changes it (tests swap the
// entry there); null removes it. Not for production use.
void SetEntryExaminedHook(std::function<void(const std::string& path)> hook);

}  // namespace pc::fs::testing_hooks
