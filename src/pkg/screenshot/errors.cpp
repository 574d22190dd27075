/*
 * Builds each of the capture service's errors on the first call of its function and hands out a
 * reference to that same object from then on, through one shared helper.
 */
#include "pkg/screenshot/errors.h"

#include <memory>

namespace pc::screenshot {
namespace {

// Never destroyed: capture tasks that outlive a caller may still compare against them at exit.
const errs::Error& Sentinel(const char* text) {
  return *new errs::Error(std::make_shared<const errs::ErrorString>(text));
}

}  // namespace

const errs::Error& ErrEmptyImage() {
  // The static local is set once, even when several threads make the first call together, so
  // Sentinel allocates a single object per error.
  static const errs::Error& e = Sentinel("screenshot: empty image");
  return e;
}

const errs::Error& ErrInvalidCropRect() {
  static const errs::Error& e = Sentinel("screenshot: invalid crop rect");
  return e;
}

const errs::Error& ErrDisplayNotFound() {
  static const errs::Error& e = Sentinel("screenshot: display not found");
  return e;
}

const errs::Error& ErrPermissionDenied() {
  static const errs::Error& e = Sentinel("screenshot: permission denied");
  return e;
}

const errs::Error& ErrUnsupportedPlatform() {
  static const errs::Error& e = Sentinel("screenshot: unsupported platform");
  return e;
}

const errs::Error& ErrWorkerFailed() {
  static const errs::Error& e = Sentinel("screenshot: platform request failed");
  return e;
}

}  // namespace pc::screenshot
