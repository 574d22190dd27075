// Reads of what the instance knows about other accounts of the selected space: the cached relation
// entry (remark, nickname, avatar) and the show-mark set. Every reader of those two maps goes
// through here; the writers live with the relation cache area.
#pragma once

#include <optional>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::core {

// A copy of the cached entry of the trimmed id; none for a blank id or an id not cached.
std::optional<relationAccountCache> relationAccount(const CoreInstance& inst, std::string_view accountId);
// Whether the trimmed id carries a role mark in the selected space.
bool hasShowMark(const CoreInstance& inst, std::string_view accountId);

}  // namespace pc::api_impl::core
