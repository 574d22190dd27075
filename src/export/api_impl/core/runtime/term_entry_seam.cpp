/*
 * Holds one replaceable process-wide sync function behind a mutex and passes each watermark
 * version to it, or writes a log line while none is installed.
 */
#include "export/api_impl/core/runtime/term_entry_seam.h"

#include <mutex>

namespace pc::api_impl::engine_runtime {
namespace {

std::mutex& termEntrySeamMu() {
  static auto* mu = new std::mutex();  // reached from watermark tasks that may run during process exit
  return *mu;
}

TermEntryWatermarkSync& termEntrySeam() {
  static auto* fn = new TermEntryWatermarkSync();
  return *fn;
}

}  // namespace

void installTermEntryWatermarkSync(TermEntryWatermarkSync fn) {
  std::lock_guard lock(termEntrySeamMu());
  termEntrySeam() = std::move(fn);
}

void syncTermEntryFromWatermark(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version) {
  if (!inst) return;
  // Copied under the lock and run after its release, so a slow sync does not hold up an install
  // and a sync that installs another cannot deadlock.
  TermEntryWatermarkSync fn;
  {
    std::lock_guard lock(termEntrySeamMu());
    fn = termEntrySeam();
  }
  if (fn) return fn(inst, spaceId, version);
  inst->LogI("", "term_entry", "termEntry watermark not applied, no sync installed spaceId=%v ver=%v", spaceId,
             version);
}

}  // namespace pc::api_impl::engine_runtime
