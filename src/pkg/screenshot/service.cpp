/*
 * Runs a capture from start to finish over a CaptureLayer: list the displays, choose one, check
 * permission, fetch the pixels, crop, then encode and deliver. The first failing step ends the run
 * with an error. A time limit is turned into one fixed deadline, which the layer calls of a run
 * share.
 */
#include "pkg/screenshot/service.h"

#include <algorithm>

#include "pkg/screenshot/encode.h"
#include "pkg/screenshot/errors.h"

namespace pc::screenshot {
namespace {

timer::TimePoint DeadlineAfter(timer::Duration limit) { return std::chrono::steady_clock::now() + limit; }

// A layer that did not answer in time answers `late` instead.
errs::Error LateAs(const errs::Error& err, const errs::Error& late) {
  // Other errors pass unchanged. The caller picks `late`: ErrUnsupportedPlatform for the queries,
  // ErrEmptyImage during a capture.
  return errs::Is(err, errs::DeadlineExceeded()) ? late : err;
}

std::expected<std::vector<DisplayInfo>, errs::Error> listDisplaysBy(CaptureLayer& layer, timer::TimePoint answerBy) {
  auto displays = layer.Displays(answerBy);
  if (!displays) return displays;
  if (displays->empty()) return std::unexpected(ErrDisplayNotFound());
  // Cut before Capture looks up its display, so one past the sixteenth cannot be captured by id.
  if (displays->size() > kMaxDisplays) displays->resize(kMaxDisplays);
  for (size_t i = 0; i < displays->size(); ++i) (*displays)[i].index = static_cast<int32_t>(i);
  return displays;
}

}  // namespace

std::expected<std::vector<DisplayInfo>, errs::Error> listDisplays(CaptureLayer& layer, timer::Duration limit) {
  auto displays = listDisplaysBy(layer, DeadlineAfter(limit));
  if (!displays) return std::unexpected(LateAs(displays.error(), ErrUnsupportedPlatform()));
  return displays;
}

std::expected<bool, errs::Error> checkPermission(CaptureLayer& layer, timer::Duration limit) {
  auto granted = layer.Preflight(DeadlineAfter(limit));
  if (!granted) return std::unexpected(LateAs(granted.error(), ErrUnsupportedPlatform()));
  return granted;
}

std::expected<RgbaImage, errs::Error> captureDisplay(CaptureLayer& layer, uint32_t displayId,
                                                     timer::TimePoint answerBy) {
  auto granted = layer.Preflight(answerBy);
  if (!granted) return std::unexpected(LateAs(granted.error(), ErrEmptyImage()));
  // A successful answer of false means permission was refused, as distinct from a check that
  // failed.
  if (!*granted) return std::unexpected(ErrPermissionDenied());
  auto frame = layer.Capture(displayId, answerBy);
  if (!frame) return std::unexpected(LateAs(frame.error(), ErrEmptyImage()));
  return CopyBGRARows(frame->bytes, frame->width, frame->height, frame->bytesPerRow);
}

std::expected<CaptureResult, errs::Error> Capture(CaptureLayer& layer, const CaptureRequest& request,
                                                  timer::Duration limit) {
  // Set once for listing, permission and pixels: if listing takes 3 of 8 seconds, 5 remain for the
  // other two. Cropping and encoding are not bounded by it.
  const timer::TimePoint answerBy = DeadlineAfter(limit);
  auto displays = listDisplaysBy(layer, answerBy);
  if (!displays) return std::unexpected(LateAs(displays.error(), ErrEmptyImage()));
  auto chosen = std::ranges::find(*displays, request.displayId, &DisplayInfo::id);
  if (chosen == displays->end()) {
    // Only an unmatched 0 falls back to the primary display, then to the first; the list is not
    // empty here, so begin() can be read.
    if (request.displayId != 0) return std::unexpected(ErrDisplayNotFound());
    chosen = std::ranges::find(*displays, true, &DisplayInfo::isPrimary);
    if (chosen == displays->end()) chosen = displays->begin();
  }
  auto image = captureDisplay(layer, chosen->id, answerBy);
  if (!image) return std::unexpected(image.error());
  auto cropped = ApplyLogicalCrop(std::move(*image), LogicalCrop{request.x, request.y, request.w, request.h},
                                  chosen->scaleFactor);
  if (!cropped) return std::unexpected(cropped.error());
  return WriteOrBase64(*cropped, request.format, request.quality, request.imagePath);
}

}  // namespace pc::screenshot
