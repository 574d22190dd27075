// The pixel rules of the thumbnail and the large picture.
#pragma once

namespace pc::imgvariant {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

enum class ScaleRule { kThumb, kLarge };

// The size a w x h picture is drawn at under `rule`; never larger than the picture.
Size ComputeScale(int width, int height, ScaleRule rule);

}  // namespace pc::imgvariant
