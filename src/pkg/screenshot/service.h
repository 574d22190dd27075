// The capture service: displays, one display's pixels, and a capture cropped, encoded and
// delivered. It keeps no state; every call goes to the layer it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "pkg/screenshot/capture_layer.h"
#include "pkg/screenshot/records.h"
#include "pkg/screenshot/rows.h"
#include "tools/errs/errs.h"

namespace pc::screenshot {

inline constexpr size_t kMaxDisplays = 16;

// The layer's displays, at most 16, numbered by `index`; ErrDisplayNotFound for none.
std::expected<std::vector<DisplayInfo>, errs::Error> listDisplays(CaptureLayer& layer);

// The whole display as packed RGBA: ErrPermissionDenied without permission, ErrEmptyImage when
// nothing (or nothing usable) arrived.
std::expected<RgbaImage, errs::Error> captureDisplay(CaptureLayer& layer, uint32_t displayId);

// The requested display (0: the first primary one, else the first listed), captured, cropped and
// delivered as the request says. An unknown non-zero id is ErrDisplayNotFound.
std::expected<CaptureResult, errs::Error> Capture(CaptureLayer& layer, const CaptureRequest& request);

}  // namespace pc::screenshot
