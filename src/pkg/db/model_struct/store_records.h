// Records the store hands around that are not table rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

  // The entry whose trimmed space id equals the trimmed id (changing it changes the record);
  // null when there is none or the id is blank.
  SpaceSync* FindSpace(std::string_view spaceId);
  const SpaceSync* FindSpace(std::string_view spaceId) const;
  // The entry of the space, appended with the trimmed id and every version 0 when missing; null
  // for a blank id.
  SpaceSync* EnsureSpace(std::string_view spaceId);
  // Drops the entries of the given spaces (ids trimmed, blank ones ignored), keeping the order of
  // the rest; true when at least one entry went.
  bool RemoveSpaces(const std::vector<std::string>& spaceIds);

  bool operator==(const SyncWatermark&) const = default;
};

}  // namespace pc::model_struct
