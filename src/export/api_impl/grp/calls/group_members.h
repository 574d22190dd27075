// The member page request of a group, shared by the membership and member-list operations.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::group_calls {

inline constexpr const char* kGroupMembersPath = "/platform/space/group/members";

// Always `groupId`; then the named accounts when there are any, else the trimmed keyword when it is
// not blank, else the page: `pageNum` (negative: 0) and `pageSize` (0 or less: 20, at most 100).
nlohmann::json platformGroupMembersBody(std::string_view groupId, const std::vector<std::string>& accountIds,
                                        int32_t pageNum, int32_t pageSize, std::string_view keyword);

// Posts that body and reads the page (total and member objects); 50103 without an instance.
std::expected<platform_json::MemberRows, errs::Error> fetchPlatformGroupMembers(
    const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst, std::string_view tId, std::string_view groupId,
    const std::vector<std::string>& accountIds, int32_t pageNum, int32_t pageSize, std::string_view keyword);

}  // namespace pc::api_impl::group_calls
