// Reading the platform's blacklist pages into the host's records.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/group.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::blacklist {

// Unix milliseconds from the first of `createTime`, `CreateTime`, `createdAt`, `CreatedAt` that
// gives a value: numbers up to 10^12 are seconds, larger ones milliseconds; RFC 3339 texts; 0
// when none does.
int64_t parseBlacklistCreateTime(const nlohmann::json& record);

// One record of the account blacklist / a group blacklist; no account id: none (skipped).
std::optional<vymodel::BlackMemberModel> mapFriendBlackMember(const nlohmann::json& record, std::string_view nodeId);
std::optional<vymodel::BlackMemberModel> mapGroupBlackMember(const nlohmann::json& record, std::string_view nodeId,
                                                             std::string_view groupId);

// The keyword (trimmed, lower-cased, not empty) is contained in the lower-cased, trimmed
// accountId, accountNo, nickname or userName.
bool blacklistMemberMatchesQuery(const vymodel::BlackMemberModel& member, std::string_view loweredKeyword);

struct BlackListPage {
  std::string_view nodeId;
  std::string_view groupId;  // type 2: the requested group
  std::string keyword;
  int32_t pageNum = 0;
  int32_t pageSize = 20;
};
// A page answer ({"total", "blacks"} / {"total", "list"}) as the host's result: empty data gives
// no entries and total 0; data that is not the page record is an error.
std::expected<vymodel::BlackListResult, errs::Error> mapFriendBlackListSearch(std::string_view data,
                                                                             const BlackListPage& page);
std::expected<vymodel::BlackListResult, errs::Error> mapGroupBlackListSearch(std::string_view data,
                                                                            const BlackListPage& page);

}  // namespace pc::api_impl::blacklist
