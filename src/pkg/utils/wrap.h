// Wrapping errors with the calling function and line.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::utils {

// No error stays no error; otherwise the error wrapped with "==> <function>()@<line>: <message>"
// (its text is that, ": " and the inner text), decorated with the call stack.
errs::Error Wrap(const errs::Error& err, std::string_view message,
                 std::source_location loc = std::source_location::current());

// The calling function's unqualified name; empty when the name has no qualifier.
std::string GetSelfFuncName(std::source_location loc = std::source_location::current());

// The function of a source location, qualified, without return type and parameters.
std::string QualifiedFunctionName(const std::source_location& loc);

}  // namespace pc::utils
