// Decoding a picture file into RGBA: JPEG, PNG and BMP (stb), GIF (giflib, first frame), TIFF
// (libtiff) and WebP (libwebp). No decoder turns the picture; orientation is applied by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pkg/imgvariant/pixels.h"
#include "tools/errs/errs.h"

namespace pc::imgvariant {

// The whole file; the file system's error text when it cannot be read.
std::expected<std::string, errs::Error> ReadWholeFile(const std::string& path);

// The first frame of a GIF as RGBA (transparent index -> alpha 0). Every frame is decoded, one at a
// time and dropped at once, so that a broken later frame still fails the file; "gif has no frames"
// when there is none.
std::expected<Pixels, errs::Error> DecodeGifFirstFrame(std::span<const uint8_t> data);

// The picture of `data` (any supported format, chosen by its signature) as RGBA. `path` is used
// only by formats read from the file itself (TIFF).
std::expected<Pixels, errs::Error> DecodeImageBytes(std::span<const uint8_t> data, const std::string& path);

// Decodes the file and, for ".jpg" and ".jpeg" paths (any case), applies its EXIF orientation.
std::expected<Pixels, errs::Error> DecodeImageFile(const std::string& path);

// True when the path's extension is ".jpg" or ".jpeg" in any case.
bool HasJpegExtension(const std::string& path);
// The extension of the path's last element in lower case, dot included ("" without one).
std::string LowerExtension(const std::string& path);

}  // namespace pc::imgvariant
