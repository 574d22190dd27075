// A seam for tests of the deletion in removal.h.
#pragma once

#include <functional>
#include <string>

namespace glancer::testing_hooks {

// Runs after the folder holding the path has been resolved and checked and before the deletion
// opens it (tests swap a folder for a link there); null removes it. Not for production use.
void SetParentCheckedHook(std::function<void(const std::string& parent)> hook);

}  // namespace glancer::testing_hooks
