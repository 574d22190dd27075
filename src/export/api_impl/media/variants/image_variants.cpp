/*
 * Hands image jobs to a pair of replaceable makers, which start out as thin adapters over
 * pkg/imgvariant. Each public call copies its maker under the shared lock and runs the copy after
 * the lock is released. The adapters convert the library's results into this module's types and
 * pass its errors on unchanged.
 */
#include "export/api_impl/media/variants/image_variants.h"

#include <mutex>
#include <utility>

#include "pkg/imgvariant/variants.h"

namespace pc::api_impl::media_variants {
namespace {

ImageVariant fromVariant(imgvariant::Variant v) { return {std::move(v.path), v.width, v.height, v.size}; }

std::expected<PreparedVariants, errs::Error> prepareWithImageCode(const std::string& source, bool keepOriginal,
                                                                  const std::string& dir, const std::string& name) {
  auto made = imgvariant::PrepareVariants(source, keepOriginal ? 1 : 0, dir, name);
  if (!made) return std::unexpected(made.error());
  return PreparedVariants{fromVariant(std::move(made->thumb)), fromVariant(std::move(made->main)),
                          std::move(made->mainRole)};
}

std::expected<ImageVariant, errs::Error> compressWithImageCode(const std::string& source, const std::string& dir,
                                                               const std::string& name, int64_t maxBytes) {
  auto made = imgvariant::CompressSnapshotToMaxBytesWithLimit(source, dir, name, maxBytes);
  if (!made) return std::unexpected(made.error());
  return fromVariant(std::move(*made));
}

// The mutex guards both functions. They start with the image code's makers, so calls work before
// anything is installed.
struct Makers {
  std::mutex mu;
  PrepareVariantsFn prepare = prepareWithImageCode;
  CompressSnapshotFn compress = compressWithImageCode;
};
// Made on first use: tests install their makers from wherever they run.
Makers& makers() {
  // The language makes this initialisation run once, even when several threads arrive together.
  static Makers m;
  return m;
}

}  // namespace

std::expected<PreparedVariants, errs::Error> PrepareVariants(const std::string& source, bool keepOriginal,
                                                             const std::string& dir, const std::string& name) {
  PrepareVariantsFn fn;
  {
    // Only the copy is made under the lock: a long image job then holds up no other call, and a
    // maker may itself install makers without deadlock. A job already running keeps the maker it
    // copied.
    std::lock_guard lock(makers().mu);
    fn = makers().prepare;
  }
  return fn(source, keepOriginal, dir, name);
}

std::expected<ImageVariant, errs::Error> CompressSnapshotToMaxBytesWithLimit(const std::string& source,
                                                                             const std::string& dir,
                                                                             const std::string& name,
                                                                             int64_t maxBytes) {
  CompressSnapshotFn fn;
  {
    std::lock_guard lock(makers().mu);
    fn = makers().compress;
  }
  return fn(source, dir, name, maxBytes);
}

void SetImageVariantMakers(PrepareVariantsFn prepare, CompressSnapshotFn compress) {
  std::lock_guard lock(makers().mu);
  // Both slots change under one lock, and an empty argument becomes the default, so a stored maker
  // is never empty and the calls above need no check before running it.
  makers().prepare = prepare ? std::move(prepare) : PrepareVariantsFn(prepareWithImageCode);
  makers().compress = compress ? std::move(compress) : CompressSnapshotFn(compressWithImageCode);
}

}  // namespace pc::api_impl::media_variants
