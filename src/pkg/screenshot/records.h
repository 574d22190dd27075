// What the capture service lists, takes and answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::screenshot {

// One active display, in the desktop's coordinates.
struct DisplayInfo {
  uint32_t id = 0;
  int32_t index = 0;  // position in the active display list, from 0
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double rotation = 0;     // degrees
  double scaleFactor = 1;  // device pixels per point
  bool isPrimary = false;
  PC_JSONX_FIELDS(DisplayInfo, PC_JX(id), PC_JX(index), PC_JX(x), PC_JX(y), PC_JX(width), PC_JX(height),
                  PC_JX(rotation), PC_JX(scaleFactor), PC_JX(isPrimary))
};

// The host's capture request. The crop is in points of the display; values come as JSON numbers
// and are checked (finite, within 32 bits) before any arithmetic.
struct CaptureRequest {
  uint32_t displayId = 0;  // 0: the primary display
  std::optional<double> x{};
  std::optional<double> y{};
  std::optional<double> w{};
  std::optional<double> h{};
  std::string format{};
  int32_t quality = 0;
  std::string imagePath{};
  PC_JSONX_FIELDS(CaptureRequest, PC_JX(displayId), PC_JX(x), PC_JX(y), PC_JX(w), PC_JX(h), PC_JX(format),
                  PC_JX(quality), PC_JX(imagePath))
};

struct CaptureResult {
  std::string imagePath;
  std::string base64;
  int32_t width = 0;
  int32_t height = 0;
  std::string mime;
  PC_JSONX_FIELDS(CaptureResult, PC_JX(imagePath, jsonx::kOpt), PC_JX(base64, jsonx::kOpt), PC_JX(width),
                  PC_JX(height), PC_JX(mime))
};

// An encoded picture.
struct EncodedImage {
  std::string bytes;
  std::string mime;
};

}  // namespace pc::screenshot
