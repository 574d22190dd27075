// JPEG encoding with libjpeg-turbo: the standard quality scaling of its tables and 4:2:0 chroma.
#pragma once

#include <expected>
#include <string>

#include "pkg/imgvariant/pixels.h"

namespace pc::imgvariant {

// The JPEG file of an RGB picture at `quality` (1..100); the library's message on failure.
std::expected<std::string, errs::Error> EncodeJpeg(const Pixels& rgb, int quality);

}  // namespace pc::imgvariant
