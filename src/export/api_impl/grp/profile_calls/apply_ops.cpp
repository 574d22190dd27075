/*
 * Carries out the calls around joining a group: asking to join, looking up applications, answering
 * them and reading the audit log. Each step decodes its parameters, refuses missing ids before
 * anything is sent, posts to the platform and reshapes the answer for the host. Errors travel back
 * as the unexpected side of GroupAnswer, except in the own-application query, which turns them
 * into a status text. The steps share no state beyond the call scope, and the macro at the end
 * wraps them as public operations.
 */
#include "export/api_impl/grp/profile_calls/apply_ops.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/grp/conv/group_engine.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/grp/profile_calls/call_steps.h"
#include "export/api_impl/grp/profile_calls/host_records.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/apply_list_page.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::group_profile_calls {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kJoinPath = "/platform/space/group/join";
constexpr const char* kSelfApplyStatusPath = "/platform/space/group/self_apply_status";
constexpr const char* kApplyListPath = "/platform/space/group/apply_list";
constexpr const char* kApplyRespondPath = "/platform/space/group/apply_respond";
constexpr const char* kAuditLogPath = "/platform/space/audit/log";
// Sent as joinSource when the caller's type is 0; any other type goes out unchanged.
constexpr int32_t kJoinSourceDefault = 3;
constexpr int32_t kApplyConvType = 201;

// The answer is a bare boolean: true when the account is in the group, false when the application
// still waits. A waiting application is therefore a success with false, not an error.
GroupAnswer applyJoinStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpApplyJoinParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  const json body{{"groupId", p->groupId},
                  {"reqMsg", p->joinMsg},
                  {"joinSource", p->type == 0 ? kJoinSourceDefault : p->type}};
  auto data = group_calls::postGroup(s, kJoinPath, body);
  if (!data) return std::unexpected(data.error());
  std::string status;
  if (!data->empty()) {
    // An answer that does not decode counts as one without a status: the application waits.
    status = text::Trimmed(platform_json::mapString(jsonx::ParseTree<json>(*data), {"status"}));
  }
  const bool joined = status == "joined" || status == "already_in";
  // The local conversation is refreshed only once membership is certain; a pending application
  // leaves it alone.
  if (joined) group_conv::refreshFolderConvAfterGroupJoin(*s.inst, s.ctx, s.tId, p->groupId);
  return ordered_json(joined);
}

// The state of the own application; never an error, whatever the platform answers.
std::string querySelfGroupApplyStatus(const GroupCallScope& s, const std::string& groupId) {
  // A failed request gives "unknown" and an empty answer gives "none", so the host can tell a
  // platform that could not be asked from one that has no application. An answer such as "[]" also
  // ends as "unknown".
  auto data = group_calls::postGroup(s, kSelfApplyStatusPath, json{{"groupId", groupId}});
  if (!data) return "unknown";
  if (data->empty()) return "none";
  // Only an object (or null: no status) is an answer; any other value does not decode.
  const json answer = jsonx::ParseTree<json>(*data);
  if (answer.is_discarded() || !(answer.is_object() || answer.is_null())) return "unknown";
  return platform_json::mapString(answer, {"status"});
}

GroupAnswer applyStatusForm(const GroupCallScope& s, const std::string& groupId) {
  // The local group module is asked first, so a group already joined costs no request. Without a
  // module the platform's answer decides.
  if (auto module = group_conv::groupModuleOf(*s.inst); module && module->IsJoinGroup(s.ctx, groupId)) {
    return ordered_json{{"status", "joined"}};
  }
  return ordered_json{{"status", querySelfGroupApplyStatus(s, groupId)}};
}

GroupAnswer applyPageForm(const GroupCallScope& s, const grpGetApplyListParam& p) {
  // Read once, so the request, the rows and convUnique name the same node even if the selection
  // changes while the request runs.
  const std::string nodeId = selectedNode(s);
  const json body{{"lastCursor", p.cursor},
                  {"limit", p.pageSize <= 0 ? 20 : p.pageSize},
                  {"nodeId", nodeId},
                  {"direction", p.direction}};
  auto data = group_calls::postGroup(s, kApplyListPath, body);
  if (!data) return std::unexpected(data.error());
  auto page = platform_session::parseApplyListPageRaw(*data);
  if (!page) return std::unexpected(page.error());
  ordered_json rows = ordered_json::array();
  for (const json& row : page->data.requests) {
    // Rows without a group or an applicant come back null and are dropped. The page can then hold
    // fewer rows than asked for, while hasMore and cursor stay the platform's; paging has to
    // follow the cursor, not the row count.
    ordered_json mapped = mapPlatformGroupApplyRow(row, nodeId);
    if (!mapped.is_null()) rows.push_back(std::move(mapped));
  }
  return ordered_json{{"listInNodeId", nodeId},
                      {"resultData", std::move(rows)},
                      {"hasMore", page->hasMore},
                      {"cursor", page->cntCursor},
                      {"convUnique", {{"nodeId", nodeId}, {"convType", kApplyConvType}, {"convId", ""}}}};
}

GroupAnswer applyResultStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpGetApplyListParam>(s);
  if (!p) return std::unexpected(p.error());
  // One operation serves two questions. Group "g1" with page size 0 and an empty cursor asks for
  // the own status and gives {"status": ...}; the same group with page size 20, or with a cursor,
  // gives a page of applications.
  if (!p->groupId.empty() && p->pageSize <= 0 && p->cursor.empty()) return applyStatusForm(s, p->groupId);
  return applyPageForm(s, *p);
}

GroupAnswer respondApplyStep(const GroupCallScope& s, bool agree) {
  auto p = decodeGroupParams<grpRespondApplyParam>(s);
  if (!p) return std::unexpected(p.error());
  // applicantAccountId wins; accountId is the fallback, and the call is refused when both are
  // empty.
  const std::string applicant = !p->applicantAccountId.empty() ? p->applicantAccountId : p->accountId;
  if (p->groupId.empty() || applicant.empty()) return argsRefused();
  const json body{
      {"groupId", p->groupId}, {"applicantAccountId", applicant}, {"agree", agree}, {"handleMsg", p->handleMsg}};
  auto data = group_calls::postGroup(s, kApplyRespondPath, body);
  if (!data) return std::unexpected(data.error());
  return okAnswer();
}

GroupAnswer auditInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpAuditParams>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  const std::string nodeId = selectedNode(s);
  const json body{{"nodeId", nodeId},
                  {"groupId", p->groupId},
                  {"keyword", p->keyword},
                  {"pageNum", p->pageNum},
                  {"pageSize", p->pageSize <= 0 ? 20 : p->pageSize},
                  {"isListSortDesc", true}};
  auto data = group_calls::postGroup(s, kAuditLogPath, body);
  if (!data) return std::unexpected(data.error());
  auto page = platform_json::parseJSONObject(*data);
  if (!page) return std::unexpected(page.error());
  ordered_json rows = ordered_json::array();
  ordered_json hasMore;  // null when the platform gives none
  // An answer that is no object leaves an empty list and a null hasMore instead of failing the
  // call. hasMore is passed on with whatever type the platform gave it.
  if (page->is_object()) {
    if (auto it = page->find("hasMore"); it != page->end()) hasMore = *it;
    if (auto it = page->find("resultData"); it != page->end() && it->is_array()) {
      for (const json& row : *it) {
        if (row.is_object()) rows.push_back(mapPlatformAuditRow(row, nodeId, p->groupId));
      }
    }
  }
  return ordered_json{{"hasMore", std::move(hasMore)}, {"resultData", std::move(rows)}};
}

}  // namespace

// The operation's name also becomes the text handed to runGroupOperation. A step may be a lambda,
// but a comma outside parentheses, as in a capture list, would split it into two macro arguments.
#define PC_GROUP_APPLY_OP_DEFINE(name, step)                                                                  \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    group_calls::runGroupOperation(c, #name, params, tId, cb, step);                                          \
  }
PC_GROUP_APPLY_OP_DEFINE(GrpApplyJoin, applyJoinStep)
PC_GROUP_APPLY_OP_DEFINE(GrpGetApplyResult, applyResultStep)
PC_GROUP_APPLY_OP_DEFINE(GrpAgreeApply, [](const GroupCallScope& s) { return respondApplyStep(s, true); })
PC_GROUP_APPLY_OP_DEFINE(GrpRejectApply, [](const GroupCallScope& s) { return respondApplyStep(s, false); })
PC_GROUP_APPLY_OP_DEFINE(GrpGetAuditInfo, auditInfoStep)
#undef PC_GROUP_APPLY_OP_DEFINE

}  // namespace pc::api_impl::group_profile_calls
