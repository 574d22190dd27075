// The messages of an error chain without its call stacks: for listeners, host answers and short
// log fields, where a stack is noise (the full text, stacks included, goes to the log).
#pragma once

#include <string>

#include "tools/errs/errs.h"

namespace pc::errs {

// "" for no error.
std::string TextWithoutStacks(const Error& err);

}  // namespace pc::errs
