/*
 * Builds the error values the node-search client reports, all from one macro. An accessor makes
 * its error on the first call and hands out that same object from then on.
 */
#include "compat/discovery/errors.h"

namespace pc::discovery {

// Never destroyed: tasks still running while the process exits compare errors against them.
#define PC_DISCOVERY_ROOT(fn, text)                                   \
  const errs::Error& fn() {                                           \
    static const auto* e = new errs::Error(std::make_shared<const errs::ErrorString>(text)); \
    return *e;                                                         \
  }

// A local static is initialised once even when several threads make the first call together.
PC_DISCOVERY_ROOT(ErrConfigEmpty, "discovery config empty")
PC_DISCOVERY_ROOT(ErrDecodeFail, "discovery decode fail")
PC_DISCOVERY_ROOT(ErrAppVersionFailed, "app-version failed")
PC_DISCOVERY_ROOT(ErrClientLogStsFailed, "client-log-sts failed")
PC_DISCOVERY_ROOT(ErrQueryValueInvalid, "discovery query value invalid")
PC_DISCOVERY_ROOT(ErrNonceUnavailable, "discovery nonce unavailable")

#undef PC_DISCOVERY_ROOT

}  // namespace pc::discovery
