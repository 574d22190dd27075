// Drawing a decoded RGBA picture onto the opaque RGB canvas a JPEG is encoded from.
#pragma once

#include <expected>

#include "pkg/imgvariant/pixels.h"
#include "pkg/imgvariant/scale.h"

namespace pc::imgvariant {

// The picture composited over white at its own size.
std::expected<Pixels, errs::Error> FlattenOnWhite(const Pixels& rgba);
// The picture resized to `size` with Catmull-Rom resampling (colours weighted by alpha) and
// composited over white. The same size flattens only.
std::expected<Pixels, errs::Error> DrawOnWhite(const Pixels& rgba, Size size);
// Colour times alpha at full size, no background: fully transparent pixels become black.
std::expected<Pixels, errs::Error> PremultiplyToRgb(const Pixels& rgba);

}  // namespace pc::imgvariant
