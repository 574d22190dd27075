// Names a code location for log lines.
#pragma once

#include <source_location>
#include <string>

namespace pc::common {

// The function `skip` call levels above the call of GetCaller (1 = its caller) in the form of a
// stack text's frame, "qualified::name() module:0x<offset from the module's load address>" (or
// "module:0x<offset>" when no symbol names it); "runtime.caller.failed" when that frame cannot be
// found. Frames of inlined functions are not counted.
std::string GetCaller(int skip);

// "qualified::name:line" of a source location.
std::string LocationText(const std::source_location& loc);

}  // namespace pc::common
