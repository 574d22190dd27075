// The platform's side of screen capture, behind one small interface so the service can run on a
// fake: whether capture is allowed, the active displays, and the pixels of one display. Each call
// answers by its deadline: a platform that has not answered by then gives errs::DeadlineExceeded(),
// and the service chooses what that means for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "pkg/screenshot/records.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

// Pixels of one display as the platform gives them: blue, green, red, alpha, rows of
// `bytesPerRow` bytes (at least width x 4), top row first. `owner` keeps `bytes` alive.
struct BgraFrame {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytesPerRow = 0;
  std::span<const uint8_t> bytes{};
  std::shared_ptr<const void> owner{};
};

class CaptureLayer {
 public:
  virtual ~CaptureLayer() = default;
  // Whether the process may capture now (never asks the user); ErrUnsupportedPlatform when this
  // process has no screen to capture.
  virtual std::expected<bool, errs::Error> Preflight(timer::TimePoint answerBy) = 0;
  // The active displays in the platform's order (at most 16; `index` is left to the service),
  // ErrDisplayNotFound for none, ErrUnsupportedPlatform without a screen.
  virtual std::expected<std::vector<DisplayInfo>, errs::Error> Displays(timer::TimePoint answerBy) = 0;
  // The whole display; ErrEmptyImage when it is gone or nothing usable arrived.
  virtual std::expected<BgraFrame, errs::Error> Capture(uint32_t displayId, timer::TimePoint answerBy) = 0;
};

}  // namespace pc::screenshot
