// The text of an error as the host receives it: the messages of the chain without the call
// stacks that decorate some links (those belong in log lines, not in answers).
#pragma once

#include <string>

#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

std::string errorTextForHost(const errs::Error& err);

}  // namespace pc::api_impl::startup
