/*
 * Keeps the entries of the newest watermark frame on the instance. The map, its ready flag and its
 * arrival number change together under spaceWmMu, so a reader sees one whole frame and never a mix
 * of two.
 */
#include "export/api_impl/conv/watermark/space_watermark_cache.h"

#include <map>
#include <string>

#include "tools/text/text.h"

namespace pc::api_impl::conv_watermark {

bool storeSpaceWatermarks(core::CoreInstance& inst, const std::vector<model_struct::SpaceSync>& spaces,
                          uint64_t arrival) {
  std::map<std::string, model_struct::SpaceSync> next;
  for (const auto& s : spaces) {
    std::string id = text::Trimmed(s.SpaceId);
    if (id.empty()) continue;
    model_struct::SpaceSync entry = s;
    entry.SpaceId = id;
    next[std::move(id)] = std::move(entry);
  }
  // Taken only once the new map is built, which keeps the copying of entries outside the lock.
  std::lock_guard lock(inst.spaceWmMu);
  if (arrival <= inst.spaceWmArrival) return false;
  inst.spaceWm = std::move(next);
  inst.spaceWmReady = true;
  inst.spaceWmArrival = arrival;
  return true;
}

CachedSpaceWatermark spaceWatermark(core::CoreInstance& inst, std::string_view spaceId) {
  const std::string id = text::Trimmed(spaceId);
  std::lock_guard lock(inst.spaceWmMu);
  if (!inst.spaceWmReady || id.empty()) return {};
  auto it = inst.spaceWm.find(id);
  if (it == inst.spaceWm.end()) return {};
  // The entry is copied out under the lock, because the next frame replaces the whole map.
  return {true, it->second};
}

}  // namespace pc::api_impl::conv_watermark
