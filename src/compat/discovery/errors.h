// The fixed error roots of the node-search client; callers test them with errs::Is.
#pragma once

#include "tools/errs/errs.h"

namespace pc::discovery {

const errs::Error& ErrConfigEmpty();          // "discovery config empty"
const errs::Error& ErrDecodeFail();           // "discovery decode fail"
const errs::Error& ErrAppVersionFailed();     // "app-version failed"
const errs::Error& ErrClientLogStsFailed();   // "client-log-sts failed"

// A query value that would make the signed text ambiguous ("&", "=" or a control character);
// the request is not sent.
const errs::Error& ErrQueryValueInvalid();    // "discovery query value invalid"
// The system random source failed; the request is not sent.
const errs::Error& ErrNonceUnavailable();     // "discovery nonce unavailable"

}  // namespace pc::discovery
