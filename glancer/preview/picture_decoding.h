// Decoding a picture for a preview window. A small file can describe an enormous picture (a PNG
// of 20,000 × 20,000 pixels fits in 50 KB), so the picture is decoded only up to the size the
// window shows and not at all beyond a fixed number of pixels: its size is read from the header
// first, before the loader allocates anything. Runs on any thread; touches no widget.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace glancer {

// Pictures with more pixels than this are not decoded: some loaders decode the whole picture
// before scaling it, at four bytes a pixel, so the limit bounds the memory of a preview at about
// 160 MB.
inline constexpr uint64_t kMaxPicturePixels = 40'000'000;

struct PictureSize {
  int width = 0;
  int height = 0;

  bool operator==(const PictureSize&) const = default;
};

struct PixbufUnref {
  void operator()(GdkPixbuf* image) const { g_object_unref(image); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct DecodedPicture {
  PixbufPtr image;       // at most `bound` pixels on its longer side, embedded orientation applied
  PictureSize natural;   // the picture's own size, as stored in the file
};

enum class PictureProblem {
  kUnreadable,  // not a picture gdk-pixbuf can decode, or the file could not be read
  kTooLarge,    // more than kMaxPicturePixels; `natural` says how large
  kCancelled,
};

struct PictureFailure {
  PictureProblem problem = PictureProblem::kUnreadable;
  PictureSize natural;  // known for kTooLarge, else possibly zero
};

// `natural` scaled down, proportions kept, so that neither side exceeds `bound`; never scaled up.
PictureSize FitWithin(PictureSize natural, int bound);

// Decodes the picture at `path` scaled down to fit within `bound` × `bound` pixels (a square, so
// that an embedded rotation still fits). Stops early when `cancel` is cancelled.
std::expected<DecodedPicture, PictureFailure> DecodePicture(const std::string& path, int bound,
                                                            GCancellable* cancel = nullptr);

// What the information panel says of a picture too large to preview.
std::string TooLargeDescription(PictureSize natural);

}  // namespace glancer
