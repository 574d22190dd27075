// Engine loops must survive their own failures: a failure that escapes a step is logged with its
// stack under the loop's "<name> panic" message, and the process goes on.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "vylog/vylog.h"

namespace pc::interaction {

inline void LogLoopPanic(std::string_view panicName, const std::string& failure) {
  vylog::Warn(nullptr, panicName, nullptr,
              {"panic info", "panic: " + failure + "\n" + errs::StackText(errs::callers(1))});
}

// Runs `body`; true when it returned normally, false when a failure escaped it (logged).
template <class Body>
bool RunCatchingPanic(std::string_view panicName, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    LogLoopPanic(panicName, e.what());
  } catch (...) {
    LogLoopPanic(panicName, "unknown exception");
  }
  return false;
}

}  // namespace pc::interaction
