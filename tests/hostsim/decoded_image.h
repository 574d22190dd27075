// Decodes picture bytes the way a desktop host's toolkit does (gdk-pixbuf, SVG through librsvg), in
// a library of its own so that the toolkit's headers and macros stay out of the test units.
#pragma once

#include <optional>
#include <string_view>

namespace pc::hostsim {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The decoded picture's size; none when the bytes are no picture the toolkit can decode.
std::optional<ImageSize> DecodedImageSize(std::string_view bytes);

}  // namespace pc::hostsim
