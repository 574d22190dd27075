/*
 * Runs the host's blacklist calls against the platform. A host entry point hands runTaskCall a
 * lambda that decodes the raw parameters, calls the matching lower-case function and encodes its
 * answer as text. Searching and counting share searchBlackList, which picks the account or group
 * endpoint by type and leaves the reading of the answer to the page mappers. Adding and removing
 * share mutate, which sends a group's members in one request but an account's entries one by one.
 * The functions keep no state between calls; what they need comes in through the scope.
 */
#include "export/api_impl/node_admin/blacklist/blacklist_ops.h"

#include <functional>
#include <utility>

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_impl/node_admin/blacklist/blacklist_records.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"

namespace pc::api_impl::blacklist {
namespace {

using nlohmann::json;

constexpr std::string_view kFriendList = "/platform/space/friend/get_black_list";
constexpr std::string_view kFriendAdd = "/platform/space/friend/add_black";
constexpr std::string_view kFriendRemove = "/platform/space/friend/remove_black";
constexpr std::string_view kGroupList = "/platform/space/group/black/list";
constexpr std::string_view kGroupAdd = "/platform/space/group/black/add";
constexpr std::string_view kGroupRemove = "/platform/space/group/black/remove";
constexpr int32_t kAccountList = 1;
constexpr int32_t kGroupListType = 2;
constexpr int32_t kDefaultPageSize = 20;

// Resolves the host from the instance for this one request; the local variable keeps hold of it
// until the post has returned.
platform_session::DataResult postFriend(const BlacklistScope& s, std::string_view path, const json& body) {
  auto host = core_platform_host::hostOf(s.inst);
  return platform_session::postPlatformFriend(s.ctx, host.get(), s.tId, path, body);
}
platform_session::DataResult postGroup(const BlacklistScope& s, std::string_view path, const json& body) {
  auto host = core_platform_host::hostOf(s.inst);
  return platform_session::postPlatformGroup(s.ctx, host.get(), s.tId, path, body);
}

// Gives an empty id when the scope has no instance, so callers need no null check of their own.
std::string selectedNode(const BlacklistScope& s) { return s.inst ? s.inst->selectNodeId() : std::string(); }

std::expected<std::string, errs::Error> encodeResult(const vymodel::BlackListResult& r) { return jsonx::Write(r); }

// Drops blank ids and trims the rest, keeping order and duplicates: {" a ", "", "a"} becomes {"a",
// "a"}. The result can be empty although the input was not, so a caller that needs at least one id
// must check again.
std::vector<std::string> usableIds(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!text::IsBlank(id)) out.push_back(text::Trimmed(id));
  }
  return out;
}

// Sends all members in a single request, so there is no loop here to stop halfway. The emptiness
// checks come after trimming, which means a group id or a member list made of blanks is refused
// before anything is posted.
errs::Error mutateGroupBlackList(const BlacklistScope& s, std::string_view path, const std::string& groupId,
                                 const std::vector<std::string>& memberIds) {
  const std::string group = text::Trimmed(groupId);
  const std::vector<std::string> ids = usableIds(memberIds);
  if (group.empty() || ids.empty()) return errcode::NewArgs();
  // The group endpoint takes the whole list under "accountIds", whereas the account endpoint takes
  // a single "blockAccountId".
  auto r = postGroup(s, path, json{{"groupId", group}, {"accountIds", ids}});
  if (!r) return r.error();
  return nullptr;
}

// Shared by add and remove, whose parameter types differ but both offer type, groupId and
// memberIds. The flag selects the endpoint and also whether a duplicate error is tolerated. A null
// error means success.
template <class Param>
errs::Error mutate(const BlacklistScope& s, const Param& p, bool add) {
  if (p.memberIds.empty()) return errcode::NewArgs();
  if (p.type == kGroupListType) return mutateGroupBlackList(s, add ? kGroupAdd : kGroupRemove, p.groupId, p.memberIds);
  if (p.type != kAccountList) return errcode::NewArgs();
  // One account at a time, in list order; those done before a failure stay done.
  for (const auto& id : usableIds(p.memberIds)) {
    auto r = postFriend(s, add ? kFriendAdd : kFriendRemove, json{{"blockAccountId", id}});
    if (r) continue;
    // A duplicate counts as done, which makes an add repeatable. If adding a, b, c fails at b,
    // then a stays added and c is not tried; on a second run a may report a duplicate and the loop
    // still moves on to b. When removing, the same message is returned as a failure.
    if (add && isUserBlackListDuplicateError(r.error())) continue;
    return r.error();
  }
  return nullptr;
}

}  // namespace

// Takes the parameters by value because it corrects them in place: a negative page becomes 0 and a
// size of 0 or less becomes the default. Both the request and the hasMore calculation then work
// with the same corrected numbers.
std::expected<vymodel::BlackListResult, errs::Error> searchBlackList(const BlacklistScope& s,
                                                                    vymodel::SearchBlackListParam p) {
  if (p.pageNum < 0) p.pageNum = 0;
  if (p.pageSize <= 0) p.pageSize = kDefaultPageSize;
  // The page record holds only a view of this string, so it must stay a named local that outlives
  // the mapping below.
  const std::string node = selectedNode(s);
  BlackListPage page{node, {}, p.keyword, p.pageNum, p.pageSize};
  if (p.type == kAccountList) {
    // The account request carries no keyword; the mapper applies it to the entries of the page
    // that came back.
    auto data = postFriend(s, kFriendList, json{{"pageNum", p.pageNum}, {"pageSize", p.pageSize}});
    if (!data) return std::unexpected(data.error());
    return mapFriendBlackListSearch(*data, page);
  }
  if (p.type != kGroupListType) return std::unexpected(errcode::NewArgs());
  const std::string group = text::Trimmed(p.groupId);
  if (group.empty()) return std::unexpected(errcode::NewArgs());
  // Also stored as a view; group lives until the function returns. The mapper uses it for records
  // that name no group themselves.
  page.groupId = group;
  auto data = postGroup(s, kGroupList, json{{"groupId", group},
                                            {"keyword", text::Trimmed(p.keyword)},
                                            {"pageNum", p.pageNum},
                                            {"pageSize", p.pageSize}});
  if (!data) return std::unexpected(data.error());
  return mapGroupBlackListSearch(*data, page);
}

bool isUserBlackListDuplicateError(const errs::Error& err) {
  if (!err) return false;
  const auto he = transport::AsHTTPError(err);
  // For an HTTP error the platform's own message is searched; any other error is searched by its
  // general text. Lowering the text first is what lets the fixed lower-case patterns match
  // "E11000".
  const std::string message = text::ToLowerAscii(he ? he->Message : errs::Text(err));
  return message.find("duplicate key") != std::string::npos || message.find("e11000") != std::string::npos;
}

errs::Error addBlackListMember(const BlacklistScope& s, const vymodel::AddBlackMemberParam& p) {
  return mutate(s, p, true);
}

errs::Error removeBlackListMember(const BlacklistScope& s, const vymodel::RemoveBlackMemberParam& p) {
  return mutate(s, p, false);
}

void SearchBlackList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SearchBlackList", guard::CallSpaceEntry::kRequired, params, tId, cb,
                     [](const BlacklistScope& s, const std::string& raw) -> std::expected<std::string, errs::Error> {
                       auto p = export_api_impl_params::parseJSONParam<vymodel::SearchBlackListParam>(raw);
                       if (!p) return std::unexpected(p.error());
                       auto r = searchBlackList(s, std::move(*p));
                       if (!r) return std::unexpected(r.error());
                       return encodeResult(*r);
                     });
}

void GetBlackListMemberCount(core::Core& c, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "GetBlackListMemberCount", guard::CallSpaceEntry::kRequired, params, tId, cb,
                     [](const BlacklistScope& s, const std::string& raw) -> std::expected<std::string, errs::Error> {
                       auto p = export_api_impl_params::parseJSONParam<vymodel::SearchBlackListParam>(raw);
                       if (!p) return std::unexpected(p.error());
                       // Only the total matters here, so the smallest page is requested; a size of
                       // 0 would be turned into the default by searchBlackList.
                       p->pageSize = 1;
                       auto r = searchBlackList(s, std::move(*p));
                       if (!r) return std::unexpected(r.error());
                       // Drops the entry mapped along with the total, so that the answer carries
                       // counts but no member.
                       r->resultData.reset();
                       return encodeResult(*r);
                     });
}

void AddBlackListMember(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "AddBlackListMember", guard::CallSpaceEntry::kRequired, params, tId, cb,
                     [](const BlacklistScope& s, const std::string& raw) -> std::expected<std::string, errs::Error> {
                       auto p = export_api_impl_params::parseJSONParam<vymodel::AddBlackMemberParam>(raw);
                       if (!p) return std::unexpected(p.error());
                       if (auto err = addBlackListMember(s, *p)) return std::unexpected(err);
                       // Success has no data of its own, so the answer is the JSON literal true.
                       return std::string("true");
                     });
}

void RemoveBlackListMember(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "RemoveBlackListMember", guard::CallSpaceEntry::kRequired, params, tId, cb,
                     [](const BlacklistScope& s, const std::string& raw) -> std::expected<std::string, errs::Error> {
                       auto p = export_api_impl_params::parseJSONParam<vymodel::RemoveBlackMemberParam>(raw);
                       if (!p) return std::unexpected(p.error());
                       if (auto err = removeBlackListMember(s, *p)) return std::unexpected(err);
                       return std::string("true");
                     });
}

}  // namespace pc::api_impl::blacklist
