/*
 * Serves the host's friend request calls: sending a request, agreeing to or rejecting one,
 * deleting its record and reading a page of the list. Each call hands a step function to a runner
 * shared with the group calls. The step decodes the parameters, posts one JSON body to a platform
 * route and shapes the answer. A step returns the first error it meets, so the friend list in
 * memory is refreshed only after a successful post.
 */
#include "export/api_impl/frd/calls/friend_apply_calls.h"

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/platform_session/apply_list_page.h"
#include "export/api_impl/frd/calls/friend_apply_rows.h"
#include "export/api_impl/frd/calls/friend_call_records.h"
#include "export/api_impl/frd/calls/friend_call_steps.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kFrdApplyPath = "/platform/space/friend/apply";
constexpr std::string_view kFrdRespondPath = "/platform/space/friend/respond";
constexpr std::string_view kFrdApplyDeletePath = "/platform/space/friend/applyDelete";
constexpr std::string_view kFrdApplyListPath = "/platform/space/friend/apply_list";
constexpr int32_t kFrdApplyPageDefault = 20;
// The host keys the friend request list as a conversation of this type without an id.
constexpr int32_t kFrdApplyListConvType = 201;

FriendAnswer frdApplyStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdApplyParam>(s);
  if (!p) return std::unexpected(p.error());
  // Refused before anything is posted: a request needs a target, and the target cannot be the
  // signed-in account itself.
  if (p->accountFriendId.empty() || p->accountFriendId == s.inst->loginUserID()) return friendArgsRefused();
  std::string reqMsg = text::Trimmed(p->msg);
  // Tested after trimming, so a message of blanks alone counts as none and gets the default text
  // too.
  if (reqMsg.empty()) reqMsg = defaultFrdApplyReqMsg(*s.inst);
  const json body{{"toAccountId", p->accountFriendId}, {"reqMsg", reqMsg}, {"remark", text::Trimmed(p->remark)}};
  auto data = postFriendRoute(s, kFrdApplyPath, body);
  if (!data) return std::unexpected(data.error());
  // A request can itself make the two accounts friends, as the answer below reports, so the list
  // is refreshed here and not only after an agreement. The refresh runs whichever way that answer
  // turns out.
  refreshFriendMemAfterChange(*s.inst);
  return ordered_json(becameFriendFromApplyData(*data));
}

// Shared by agreeing and rejecting, which differ in the "agree" flag of the body and in the
// refresh. The friend's id is sent as fromAccountId because that account made the request being
// answered.
FriendAnswer respondFriendApply(const FriendCallScope& s, bool agree) {
  auto p = decodeFriendParams<frdRespondApplyParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->accountFriendId.empty()) return friendArgsRefused();
  const json body{{"fromAccountId", p->accountFriendId}, {"agree", agree}, {"remark", p->remark}};
  auto data = postFriendRoute(s, kFrdRespondPath, body);
  if (!data) return std::unexpected(data.error());
  // Only an agreement makes a friend; a rejection leaves the list as it is.
  if (agree) refreshFriendMemAfterChange(*s.inst);
  return friendOkAnswer();
}

FriendAnswer deleteApplyInfoStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdDeleteApplyInfoParam>(s);
  if (!p) return std::unexpected(p.error());
  // Starts as an object because a default json value is null: with both ids empty the body is then
  // {} and not null. An empty id leaves its key out, and no combination is refused locally.
  json body = json::object();
  if (!p->fromAccountId.empty()) body["fromAccountId"] = p->fromAccountId;
  if (!p->toAccountId.empty()) body["toAccountId"] = p->toAccountId;
  auto data = postFriendRoute(s, kFrdApplyDeletePath, body);
  if (!data) return std::unexpected(data.error());
  return friendOkAnswer();
}

FriendAnswer applyResultStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdGetApplyResultParam>(s);
  if (!p) return std::unexpected(p.error());
  // A page size below 1 becomes the default, so 0 or -5 asks for 20 rows, while 50 is sent as it
  // is; no upper limit is applied here.
  const json body{{"lastCursor", p->cursor},
                  {"limit", p->pageSize < 1 ? kFrdApplyPageDefault : p->pageSize},
                  {"direction", p->direction}};
  auto data = postFriendRoute(s, kFrdApplyListPath, body);
  if (!data) return std::unexpected(data.error());
  auto page = platform_session::parseApplyListPageRaw(*data);
  if (!page) return std::unexpected(page.error());
  // Read once, so the rows, the list and its conversation key name the same node even if the
  // selection changes meanwhile.
  const std::string nodeId = s.inst->selectNodeId();
  ordered_json rows = ordered_json::array();
  for (const json& row : page->data.requests) {
    ordered_json mapped = mapPlatformFriendApplyRow(row, nodeId);
    // A row the mapper answers with null is left out, so a page may be shorter than its limit: 20
    // rows with 2 dropped give 18. The end of the list is therefore told by hasMore, not by the
    // number of rows.
    if (!mapped.is_null()) rows.push_back(std::move(mapped));
  }
  // The cursor comes from the parsed page; given back as the cursor of the next call, it is posted
  // as lastCursor.
  return ordered_json{{"listInNodeId", nodeId},
                      {"resultData", std::move(rows)},
                      {"hasMore", page->hasMore},
                      {"cursor", page->cntCursor},
                      {"convUnique", {{"nodeId", nodeId}, {"convType", kFrdApplyListConvType}, {"convId", ""}}}};
}

}  // namespace

void FrdApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // This runner takes tId before params, while runGroupOperation takes params first. Both are
  // strings, so a swap would compile unnoticed.
  group_calls::runGroupAsync(c, "FrdApply", tId, params, cb, &frdApplyStep);
}

void FrdAgreeApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The runner passes a step nothing but the scope, so the lambda fixes the verdict.
  group_calls::runGroupOperation(c, "FrdAgreeApply", params, tId, cb,
                                 [](const FriendCallScope& s) { return respondFriendApply(s, true); });
}

void FrdRejectApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  group_calls::runGroupOperation(c, "FrdRejectApply", params, tId, cb,
                                 [](const FriendCallScope& s) { return respondFriendApply(s, false); });
}

void FrdDeleteApplyInfo(core::Core& c, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdDeleteApplyInfo", tId, params, cb, &deleteApplyInfoStep);
}

void FrdGetApplyResult(core::Core& c, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdGetApplyResult", tId, params, cb, &applyResultStep);
}

}  // namespace pc::api_impl::friends
