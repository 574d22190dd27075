// The instance's view of the account database's sync watermark: which server versions have been
// applied locally. Loads never fail (every problem reads as 0 or "not found", so the caller fetches
// again); saves are single locked read-modify-writes of the store, each changing only what its
// rule allows. Nothing happens without a signed-in engine database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::engine_runtime {

using core::CoreInstance;

struct FoundVersion {
  bool found = false;
  int64_t version = 0;
};
struct SpaceVersionMap {
  bool found = false;
  std::map<std::string, int64_t> versions;
};

int64_t loadPvdCfgVer(const CoreInstance& inst);
// Any value that differs is stored (also lower ones and 0).
void savePvdCfgVer(const CoreInstance& inst, int64_t ver);
// The account code reaches these two through the core's seams of the same names (installed at
// load); call them qualified, or argument lookup picks the seam.
// Found only when not 0, and only for the database of that account.
FoundVersion loadSelfAccountVer(const CoreInstance& inst, std::string_view accountId);
// Raised only: positive and above the stored value, and only for the database of that account.
void saveSelfAccountVer(const CoreInstance& inst, std::string_view accountId, int64_t ver);
// Spaces with a positive own-member version; found when at least one.
SpaceVersionMap loadSelfSpaceVerMap(const CoreInstance& inst);
// The entries become exactly the map's spaces: others are dropped with all their versions, new
// ones appended in ascending identifier order.
void saveSelfSpaceVerMap(const CoreInstance& inst, const std::map<std::string, int64_t>& versions);
void dropWatermarkSpaces(const CoreInstance& inst, const std::vector<std::string>& spaceIds);
int64_t loadSpaceRoleMarkedVer(const CoreInstance& inst, std::string_view spaceId);
int64_t loadSpaceConvFolderVer(const CoreInstance& inst, std::string_view spaceId);
int64_t loadSpaceTermEntryVer(const CoreInstance& inst, std::string_view spaceId);
// May lower the version to what the server reports, unless a newer push landed since the caller
// read `expectedPrevious`.
errs::Error saveSpaceRoleMarkedVer(const CoreInstance& inst, std::string_view spaceId, int64_t expectedPrevious,
                                   int64_t ver);
// Raised only.
errs::Error saveSpaceRoleMarkedVerFromPush(const CoreInstance& inst, std::string_view spaceId, int64_t ver);
// Raised only, unless forced (then also lower values, 0 and negative ones).
void saveSpaceConvFolderVer(const CoreInstance& inst, std::string_view spaceId, int64_t ver, bool force);

}  // namespace pc::api_impl::engine_runtime
