// Error texts for listeners and short log fields: the messages of the chain without call stacks.
#pragma once

#include <string>

#include "tools/errs/errs.h"

namespace pc::interaction {

std::string ErrText(const errs::Error& err);

}  // namespace pc::interaction
