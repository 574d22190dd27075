// The last sync watermark of the account, kept in memory per space: replaced whole by every frame
// and read by the UI space's refresh and the joined-space backfill.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/store_records.h"

namespace pc::api_impl::conv_watermark {

// Every entry with a non-blank space id under its trimmed id (a later entry of an id wins); the
// cache is replaced by them and marked as received. A frame that arrived before the one cached
// changes nothing and answers false: the cached one is newer and stands.
bool storeSpaceWatermarks(core::CoreInstance& inst, const std::vector<model_struct::SpaceSync>& spaces,
                          uint64_t arrival);

struct CachedSpaceWatermark {
  bool found = false;
  model_struct::SpaceSync entry;
};
// The cached entry of the trimmed space; not found before the first watermark.
CachedSpaceWatermark spaceWatermark(core::CoreInstance& inst, std::string_view spaceId);

}  // namespace pc::api_impl::conv_watermark
