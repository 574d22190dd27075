// The platform's answer that the account is not (or no longer) in the group.
#pragma once

#include "tools/errs/errs.h"

namespace pc::api_impl::group_calls {

// True for a platform error of code 1203, or whose string code or message holds "NotInGroupYet",
// or any error whose text holds it; false for no error.
bool isPlatformNotInGroupYetError(const errs::Error& err);

}  // namespace pc::api_impl::group_calls
