// The term-entry records exchanged with the server and the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::term_entry {

// One entry as the server sends it and the host sees it (the space is not part of it).
struct termEntryItem {
  std::string entryId;
  std::string body;
  int64_t sort = 0;
  PC_JSONX_FIELDS(termEntryItem, PC_JX(entryId), PC_JX(body), PC_JX(sort))
};

// The answer of the sync route. A version of -1 means the user has no term entries in the space.
struct termEntrySyncBody {
  std::string spaceId;
  int64_t termEntryVer = 0;
  std::vector<std::string> roleIds;
  std::vector<termEntryItem> entries;
  PC_JSONX_FIELDS(termEntrySyncBody, PC_JX(spaceId), PC_JX(termEntryVer), PC_JX(roleIds), PC_JX(entries))
};

// What the host is answered and told: the stored copy of a space with the own roles in it.
struct termEntrySnapshot {
  std::string spaceId;
  int64_t termEntryVer = 0;
  std::vector<std::string> roleIds;
  std::vector<termEntryItem> entries;
  std::string selfRoleId;
  std::optional<std::vector<std::string>> selfRoleIds;  // null when the joined-space record has no list
  bool enabled = false;
  PC_JSONX_FIELDS(termEntrySnapshot, PC_JX(spaceId), PC_JX(termEntryVer), PC_JX(roleIds, jsonx::kKeepEmpty),
                  PC_JX(entries, jsonx::kKeepEmpty), PC_JX(selfRoleId), PC_JX(selfRoleIds), PC_JX(enabled))
};

// The params of the snapshot call.
struct termEntrySnapshotReq {
  std::string spaceId;
  std::string keyword;
  PC_JSONX_FIELDS(termEntrySnapshotReq, PC_JX(spaceId), PC_JX(keyword))
};

}  // namespace pc::api_impl::term_entry
