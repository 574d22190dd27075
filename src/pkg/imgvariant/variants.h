// The pictures that travel with an image or video message, made from the host's local picture:
// a JPEG thumbnail of at most 10240 bytes and either a downscaled "large" JPEG or the "origin";
// video covers get a byte-capped JPEG snapshot. File to file, no state; may take long for big
// pictures and runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pkg/imgvariant/pixels.h"
#include "pkg/imgvariant/scale.h"
#include "tools/errs/errs.h"

namespace pc::imgvariant {

inline constexpr int64_t kThumbMaxBytes = 10240;

struct Variant {
  std::string path;
  int64_t width = 0;
  int64_t height = 0;
  int64_t size = 0;  // bytes written
};

struct PrepareResult {
  Variant thumb;
  Variant main;
  std::string mainRole;  // "large" or "origin"
};

// "<base>-thumb.jpg" and, for mode 1, "<base>-origin.jpg" (a byte copy of a JPEG source, else the
// picture at quality 98), otherwise "<base>-large.jpg" (quality 70); GIF sources keep their bytes
// as "<base>-origin.gif" or "<base>-large.gif". The base name defaults to "img".
std::expected<PrepareResult, errs::Error> PrepareVariants(const std::string& source, int mode,
                                                          const std::string& outDir, const std::string& base);

// "<base>-snapshot.jpg" ("snapshot" by default): the picture as a JPEG of at most `maxBytes`.
std::expected<Variant, errs::Error> CompressSnapshotToMaxBytesWithLimit(const std::string& source,
                                                                        const std::string& outDir,
                                                                        const std::string& base, int64_t maxBytes);

// The JPEG of the picture under `cap` bytes: the thumbnail size at quality 50, then lower
// qualities, then smaller sizes, at most 24 encodings. Also tells the encodings it made, in order,
// so that the work of the search can be weighed.
struct CappedTry {
  Size size;
  int quality = 0;
};
struct CappedJpeg {
  std::string bytes;
  Size size;
  int encodings = 0;
  std::vector<CappedTry> tries;
};
std::expected<CappedJpeg, errs::Error> EncodeUnderMax(const Pixels& rgba, int64_t cap);

}  // namespace pc::imgvariant
