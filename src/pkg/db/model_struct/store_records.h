// Records the store hands around that are not table rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::model_struct {

// A conversation key without a table.
struct LocalConvKey {
  std::string ConvId;
  int32_t ConvType = 0;
  bool operator==(const LocalConvKey&) const = default;
};

struct SpaceSync {
  std::string SpaceId;
  int64_t SelfSpaceVer = 0;
  int64_t ConvBaseline = 0;
  int64_t ConvFolderVer = 0;
  int64_t RoleMarkedVer = 0;
  int64_t TermEntryVer = 0;
  bool operator==(const SpaceSync&) const = default;
};

struct SyncWatermark {
  int64_t PvdCfgVer = 0;
  int64_t SelfAccountVer = 0;
  std::vector<SpaceSync> Spaces;
  bool operator==(const SyncWatermark&) const = default;
};

}  // namespace pc::model_struct
