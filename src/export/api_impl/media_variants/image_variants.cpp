/*
 * Forwards image jobs to makers installed from elsewhere, with no implementation of its own. Until
 * a maker is installed, its call answers kNotImplemented. Each call copies the maker under the
 * lock and runs it unlocked, so a slow job blocks neither other calls nor an installation.
 */
#include "export/api_impl/media_variants/image_variants.h"

#include <mutex>
#include <utility>

#include "compat/errcode/errcode.h"

namespace pc::api_impl::media_variants {
namespace {

struct Makers {
  std::mutex mu;
  PrepareVariantsFn prepare;
  CompressSnapshotFn compress;
};
// Made on first use: the image code may install from a static initialiser of another file.
Makers& makers() {
  static Makers m;
  return m;
}

}  // namespace

std::expected<PreparedVariants, errs::Error> PrepareVariants(const std::string& source, bool keepOriginal,
                                                             const std::string& dir, const std::string& name) {
  PrepareVariantsFn fn;
  {
    std::lock_guard lock(makers().mu);
    fn = makers().prepare;
  }
  // Tested on the copy, so a later installation cannot change the outcome between test and call.
  // Running an empty std::function would throw std::bad_function_call.
  if (!fn) return std::unexpected(errcode::New(errcode::kNotImplemented));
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
  if (!fn) return std::unexpected(errcode::New(errcode::kNotImplemented));
  return fn(source, dir, name, maxBytes);
}

void SetImageVariantMakers(PrepareVariantsFn prepare, CompressSnapshotFn compress) {
  std::lock_guard lock(makers().mu);
  // Stored as given: an empty function uninstalls that maker and its call answers kNotImplemented
  // again.
  makers().prepare = std::move(prepare);
  makers().compress = std::move(compress);
}

}  // namespace pc::api_impl::media_variants
