// The last known joined spaces of each signed-in slot (scope "joined_space_list", key
// "<node>_<account>"): the normalised main-space record and the other spaces as the server sent
// them. List items are kept as generic JSON so keys this client does not read survive every
// rewrite.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::joined_space {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kMainSpaceId = "main";

struct JoinedSpaceSnapshot {
  Json main;                     // always a normalised main record
  Json list = Json::array();     // always an array
};

// spaceId "main"; name and avatar texts (else ""); for objects the non-blank text permissions
// and the spaceMember object. Every other key is dropped.
Json normalizeJoinedMain(const Json& value);
Json defaultJoinedMain();

// Trimmed node + "_" + trimmed account.
std::string joinedSpaceKVKey(std::string_view nodeId, std::string_view accountId);

// Defaults for blank identifiers, a missing key or an unreadable value.
JoinedSpaceSnapshot loadJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId);
// Nothing for blank identifiers or no snapshot; `main` normalised, `list` an array. Store failures
// are ignored: the next refresh writes again.
void saveJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId, const std::optional<Json>& snapshot);

// Runs `change` on the slot's snapshot and saves it when it answers true, with every other change
// of the same slot held off meanwhile. Nothing for blank identifiers.
void updateJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId,
                               const std::function<bool(JoinedSpaceSnapshot&)>& change);

// A number as a 64-bit integer (fraction cut toward zero); a decimal text trimmed (0 when it is not
// one, the nearest limit when out of range); anything else 0.
int64_t joinedSpaceInt64(const Json& value);
// The trimmed text spaceId of a list item, or "" (also for non-objects and non-text ids).
std::string joinedItemSpaceId(const Json& item);

}  // namespace pc::api_impl::joined_space
