/*
 * Builds the request for a group's members, posts it through the instance's host and parses the
 * reply into rows.
 */
#include "export/api_impl/grp/calls/group_members.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_calls {

nlohmann::json platformGroupMembersBody(std::string_view groupId, const std::vector<std::string>& accountIds,
                                        int32_t pageNum, int32_t pageSize, std::string_view keyword) {
  nlohmann::json body{{"groupId", std::string(groupId)}};
  // The three filters exclude one another: with accounts named, neither the keyword nor the page
  // fields are sent, and a keyword search carries no page fields either.
  if (!accountIds.empty()) {
    body["accountIds"] = accountIds;
  } else if (!text::IsBlank(keyword)) {
    body["keyword"] = text::Trimmed(keyword);
  } else {
    // A page number of -3 goes out as 0; a page size of 0 becomes 20, 250 becomes 100 and 50 stays
    // 50.
    body["pageNum"] = pageNum < 0 ? 0 : pageNum;
    body["pageSize"] = pageSize <= 0 ? 20 : (pageSize > 100 ? 100 : pageSize);
  }
  return body;
}

std::expected<platform_json::MemberRows, errs::Error> fetchPlatformGroupMembers(
    const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst, std::string_view tId, std::string_view groupId,
    const std::vector<std::string>& accountIds, int32_t pageNum, int32_t pageSize, std::string_view keyword) {
  if (!inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  // The local holds on to the host during the post, which gets only a raw pointer.
  auto host = core_platform_host::hostOf(inst);
  auto data = platform_session::postPlatformGroup(ctx, host.get(), tId, kGroupMembersPath,
                                                  platformGroupMembersBody(groupId, accountIds, pageNum, pageSize, keyword));
  if (!data) return std::unexpected(data.error());
  return platform_json::parseMemberRowsFromPlatform(*data);
}

}  // namespace pc::api_impl::group_calls
