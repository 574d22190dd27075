#include "pkg/screenshot/service.h"

#include <algorithm>

#include "pkg/screenshot/encode.h"
#include "pkg/screenshot/errors.h"

namespace pc::screenshot {

std::expected<std::vector<DisplayInfo>, errs::Error> listDisplays(CaptureLayer& layer) {
  auto displays = layer.Displays();
  if (!displays) return displays;
  if (displays->empty()) return std::unexpected(ErrDisplayNotFound());
  if (displays->size() > kMaxDisplays) displays->resize(kMaxDisplays);
  for (size_t i = 0; i < displays->size(); ++i) (*displays)[i].index = static_cast<int32_t>(i);
  return displays;
}

std::expected<RgbaImage, errs::Error> captureDisplay(CaptureLayer& layer, uint32_t displayId) {
  auto granted = layer.Preflight();
  if (!granted) return std::unexpected(granted.error());
  if (!*granted) return std::unexpected(ErrPermissionDenied());
  auto frame = layer.Capture(displayId);
  if (!frame) return std::unexpected(frame.error());
  return CopyBGRARows(frame->bytes, frame->width, frame->height, frame->bytesPerRow);
}

std::expected<CaptureResult, errs::Error> Capture(CaptureLayer& layer, const CaptureRequest& request) {
  auto displays = listDisplays(layer);
  if (!displays) return std::unexpected(displays.error());
  auto chosen = std::ranges::find(*displays, request.displayId, &DisplayInfo::id);
  if (chosen == displays->end()) {
    if (request.displayId != 0) return std::unexpected(ErrDisplayNotFound());
    chosen = std::ranges::find(*displays, true, &DisplayInfo::isPrimary);
    if (chosen == displays->end()) chosen = displays->begin();
  }
  auto image = captureDisplay(layer, chosen->id);
  if (!image) return std::unexpected(image.error());
  auto cropped = ApplyLogicalCrop(std::move(*image), LogicalCrop{request.x, request.y, request.w, request.h},
                                  chosen->scaleFactor);
  if (!cropped) return std::unexpected(cropped.error());
  return WriteOrBase64(*cropped, request.format, request.quality, request.imagePath);
}

}  // namespace pc::screenshot
