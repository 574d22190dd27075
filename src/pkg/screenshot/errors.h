// The capture service's errors. Callers tell them apart with errs::Is; the host-facing codes are
// chosen from them by the system calls.
#pragma once

#include "tools/errs/errs.h"

namespace pc::screenshot {

const errs::Error& ErrEmptyImage();           // "screenshot: empty image"
const errs::Error& ErrInvalidCropRect();      // "screenshot: invalid crop rect"
const errs::Error& ErrDisplayNotFound();      // "screenshot: display not found"
const errs::Error& ErrPermissionDenied();     // "screenshot: permission denied"
const errs::Error& ErrUnsupportedPlatform();  // "screenshot: unsupported platform"
// A platform request that threw, or whose thread could not start.
const errs::Error& ErrWorkerFailed();  // "screenshot: platform request failed"

}  // namespace pc::screenshot
