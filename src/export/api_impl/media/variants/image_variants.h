// The image variants a draft needs (a thumbnail, the main image, a video cover), made by the image
// code (pkg/imgvariant). Tests may put makers of their own in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_variants {

struct ImageVariant {
  std::string path;
  int64_t width = 0;
  int64_t height = 0;
  int64_t size = 0;
};

inline constexpr std::string_view kRoleOrigin = "origin";
inline constexpr std::string_view kRoleLarge = "large";

struct PreparedVariants {
  ImageVariant thumb;
  ImageVariant main;
  std::string mainRole;  // kRoleOrigin when the full-size image was kept, else kRoleLarge
};

using PrepareVariantsFn = std::function<std::expected<PreparedVariants, errs::Error>(
    const std::string& source, bool keepOriginal, const std::string& dir, const std::string& name)>;
using CompressSnapshotFn = std::function<std::expected<ImageVariant, errs::Error>(
    const std::string& source, const std::string& dir, const std::string& name, int64_t maxBytes)>;

// The thumbnail ("<name>-thumb.jpg") and the main image ("<name>-origin.jpg" or "<name>-large.jpg")
// of `source`, written into `dir`.
std::expected<PreparedVariants, errs::Error> PrepareVariants(const std::string& source, bool keepOriginal,
                                                             const std::string& dir, const std::string& name);
// "<name>-snapshot.jpg" in `dir`: a JPEG of at most `maxBytes`.
std::expected<ImageVariant, errs::Error> CompressSnapshotToMaxBytesWithLimit(const std::string& source,
                                                                             const std::string& dir,
                                                                             const std::string& name,
                                                                             int64_t maxBytes);

// Installs the makers; an empty function restores the image code's.
void SetImageVariantMakers(PrepareVariantsFn prepare, CompressSnapshotFn compress);

}  // namespace pc::api_impl::media_variants
