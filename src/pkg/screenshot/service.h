// The capture service: displays, one display's pixels, and a capture cropped, encoded and
// delivered. It keeps no state; every call goes to the layer it is given. Each call gives the
// platform a bound: a display server that stops answering must not hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <vector>

#include "pkg/screenshot/capture_layer.h"
#include "pkg/screenshot/records.h"
#include "pkg/screenshot/rows.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

inline constexpr size_t kMaxDisplays = 16;

// The platform's time for a whole capture (display list, permission and pixels); past it the
// capture is ErrEmptyImage.
inline constinit timer::TimingConstant kCaptureLimit{std::chrono::seconds(8)};
// The platform's time for the display list and for the permission check; past it they answer
// ErrUnsupportedPlatform, as for a display that does not open.
inline constinit timer::TimingConstant kDisplayQueryLimit{std::chrono::seconds(8)};

// The layer's displays, at most 16, numbered by `index`; ErrDisplayNotFound for none.
std::expected<std::vector<DisplayInfo>, errs::Error> listDisplays(CaptureLayer& layer,
                                                                  timer::Duration limit = kDisplayQueryLimit.Get());

// Whether the process may capture now.
std::expected<bool, errs::Error> checkPermission(CaptureLayer& layer, timer::Duration limit = kDisplayQueryLimit.Get());

// The whole display as packed RGBA: ErrPermissionDenied without permission, ErrEmptyImage when
// nothing (or nothing usable) arrived by `answerBy`.
std::expected<RgbaImage, errs::Error> captureDisplay(CaptureLayer& layer, uint32_t displayId,
                                                     timer::TimePoint answerBy);

// The requested display (0: the first primary one, else the first listed), captured, cropped and
// delivered as the request says. An unknown non-zero id is ErrDisplayNotFound.
std::expected<CaptureResult, errs::Error> Capture(CaptureLayer& layer, const CaptureRequest& request,
                                                  timer::Duration limit = kCaptureLimit.Get());

}  // namespace pc::screenshot
