// The joined spaces kept in step with the watermark's own-membership versions: the versions
// compared with those applied, vanished spaces dropped, changed ones pulled, all under one
// coalescing loop per instance.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "pkg/db/model_struct/store_records.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_watermark {

using SpaceVersions = std::map<std::string, int64_t>;

// Trimmed non-blank space id -> own-membership version (a later entry of an id wins).
SpaceVersions selfSpaceVerMap(const std::vector<model_struct::SpaceSync>& spaces);

struct JoinedSpaceDiff {
  std::vector<std::string> changed;  // sorted
  std::vector<std::string> removed;  // sorted
};
// With applied versions: remote spaces without one or with another version are changed, applied
// spaces missing remotely removed. Without: every remote space changed.
JoinedSpaceDiff joinedSpaceDiff(const SpaceVersions& remote, const engine_runtime::SpaceVersionMap& applied);
// Only for a UI space listed remotely: true without applied versions, without one of its own, or
// when they differ.
bool currentSelfSpaceVerChanged(std::string_view uiSpaceId, const SpaceVersions& remote,
                                const engine_runtime::SpaceVersionMap& applied);

// Hands the list to the running loop, or runs the loop on the calling task until no newer list
// waits: a frame that arrives during an apply is applied once after it, with the newest list.
// Newest by `arrival`, not by the order the frames' tasks get here: a list that arrived before the
// one already taken (waiting or applied) is dropped, without waiting for a running apply.
void syncJoinedSpacesFromWatermark(const core::CoreInstancePtr& inst, std::vector<model_struct::SpaceSync> spaces,
                                   uint64_t arrival);
// One list: drops the vanished spaces, pulls the changed ones, then tells the host.
void applyJoinedSpaceWatermark(const core::CoreInstancePtr& inst, const std::vector<model_struct::SpaceSync>& spaces);
// Pulls the ids, merges them into the joined-space list of (node, account) and records every
// remote version as applied. An error leaves both as they were.
errs::Error pullJoinedSpaceByIds(const core::CoreInstancePtr& inst, std::string_view nodeId,
                                 std::string_view accountId, const std::vector<std::string>& ids,
                                 const SpaceVersions& remote);
// "OnJoinedSpaceChanged" {}, the backfill and a forced space report.
void finishJoinedSpaceWatermark(const core::CoreInstancePtr& inst);

}  // namespace pc::api_impl::conv_watermark
