// The reason of an error the host would see only as "unknown".
#pragma once

#include "tools/errs/errs.h"

namespace pc::api_model {

// An error that carries neither a host code, a coded error, a platform HTTP failure, a cancellation
// nor a deadline reaches the host as 50999 with only the generic text: this gives the same 50999
// with the error's own messages (no stacks) as its message, so the host can tell what failed (a
// store's "record not found", say). Every other error, and none, unchanged.
errs::Error withUnknownReason(const errs::Error& err);

}  // namespace pc::api_model
