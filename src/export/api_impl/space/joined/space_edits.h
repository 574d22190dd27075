// Changes of single entries of a slot's joined-space snapshot, as notices and version changes
// arrive. Each runs as one read-modify-write under the slot's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/ids.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::joined_space {

// Places the fetched spaces, drops spaces the account no longer belongs to (not keys of
// `memberVersions`) and fetched ids with nothing fetched, appends new member spaces, and orders
// the list by spaceMember.joinTime newest first (equal times by spaceId). `main` replaces the
// stored main record only with `replaceMain`.
void mergeJoinedSpaceByIds(std::string_view nodeId, std::string_view accountId,
                           const std::vector<std::string>& fetchedIds, bool replaceMain, const Json& main,
                           const Json& fetchedList, const std::map<std::string, int64_t>& memberVersions);

// Removes the spaces (and items without an id); nothing when no id is given.
void dropJoinedSpaceIds(std::string_view nodeId, std::string_view accountId, const std::vector<std::string>& spaceIds);

struct NickModified {
  bool found = false;
  bool modified = false;
};
// The nickname of the own member of a list space counts as modified unless it equals the account
// number (its own, else `fallbackAccountNo`). "main" and blank ids are not found.
NickModified joinedSpaceNickModified(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                     std::string_view fallbackAccountNo);

// Sets the own member's nickname (when not blank) and avatar (when not empty) in the space.
void patchJoinedSpaceMemberFace(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                std::string_view nickname, const vymodel::AvatarRef& avatar);

// The own member record of a space: for "main" the main record's (always found, a default main
// record exists); else the first list item's with that trimmed id (not found when none). A
// `spaceMember` that is not an object gives no record, still found.
struct JoinedSpaceMemberRecord {
  std::optional<Json> member;
  bool found = false;
};
JoinedSpaceMemberRecord loadJoinedSpaceMemberRecord(std::string_view nodeId, std::string_view accountId,
                                                    std::string_view spaceId);

// A copy of the own member's setting object of the space, when both exist.
std::optional<Json> loadJoinedSpaceMemberSetting(std::string_view nodeId, std::string_view accountId,
                                                 std::string_view spaceId);
// Sets each key of `fields` in the own member's setting object; other keys stay.
void patchJoinedSpaceMemberSetting(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                   const Json& fields);

}  // namespace pc::api_impl::joined_space
