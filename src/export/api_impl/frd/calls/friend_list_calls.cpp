/*
 * Answers the host's two friend list calls, each handing its handler to runGroupAsync. Loading
 * reads a window of the friend memory and asks for the first page when that memory is not ready.
 * Scrolling hands the host's last friend to extendFriendListPage and reports only whether that
 * started something.
 */
#include "export/api_impl/frd/calls/friend_list_calls.h"

#include <optional>
#include <vector>

#include "export/api_impl/core/params/params.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "export/api_impl/frd/calls/friend_view.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

constexpr std::string_view kScrollOlder = "scroll_older";

struct FriendListPageResult {
  std::string nodeId;
  std::optional<std::vector<vymodel::ShowFrdInfo>> friends;
  bool hasMore = false;
  bool ready = false;
  PC_JSONX_FIELDS(FriendListPageResult, PC_JX(nodeId), PC_JX(friends), PC_JX(hasMore), PC_JX(ready))
};

struct FriendListActionResult {
  bool ok = true;
  bool started = false;
  PC_JSONX_FIELDS(FriendListActionResult, PC_JX(ok), PC_JX(started))
};

template <class R>
group_calls::GroupAnswer friendAnswerOf(const R& record) {
  // The record goes through its JSON text, and ordered_json keeps the fields in the order they
  // were written.
  return nlohmann::ordered_json::parse(jsonx::Write(record));
}

group_calls::GroupAnswer loadFriendListPage(const group_calls::GroupCallScope& scope) {
  auto param = export_api_impl_params::parseJSONParam<friendListPageLoadParam>(scope.params);
  if (!param) return std::unexpected(param.error());
  CoreInstance& inst = *scope.inst;
  FriendListPageResult result;
  result.nodeId = inst.selectNodeId();
  // Engages the optional with an empty list, so the early answer below carries a list and not an
  // unset field.
  result.friends.emplace();
  if (skipFriendListPull(inst)) {
    // This branch starts no pull, so ready must be true; false would leave the host expecting a
    // first page.
    result.ready = true;
    return friendAnswerOf(result);
  }
  const FriendWindow window = friendListSlice(inst, friendMemSpaceId(inst), param->offset, param->limit);
  // The window was taken before this request, so the answer keeps ready false even if the page
  // arrives meanwhile.
  if (!window.ready) ensureFriendListFirstPage(inst, scope.tId);
  result.friends = friendItemsToShow(inst, result.nodeId, window.items);
  result.hasMore = window.hasMore;
  result.ready = window.ready;
  return friendAnswerOf(result);
}

group_calls::GroupAnswer actOnFriendListPage(const group_calls::GroupCallScope& scope) {
  auto param = export_api_impl_params::parseJSONParam<friendListPageActionParam>(scope.params);
  if (!param) return std::unexpected(param.error());
  FriendListActionResult result;
  // Another action type is no error: it answers ok true with started false.
  if (text::Trimmed(param->actionType) == kScrollOlder) {
    result.started = extendFriendListPage(*scope.inst, scope.tId, param->accountId);
  }
  return friendAnswerOf(result);
}

}  // namespace

void FrdListPageLoad(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdListPageLoad", tId, params, cb, &loadFriendListPage);
}

void FrdListPageAction(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdListPageAction", tId, params, cb, &actOnFriendListPage);
}

}  // namespace pc::api_impl::friends
