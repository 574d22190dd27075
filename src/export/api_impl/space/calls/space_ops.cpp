/*
 * Turns a host call's JSON text into one platform request and hands the decoded answer, or an
 * error, to the callback. Most operations go through runSpaceCall, which starts a task where a
 * step function decodes the parameters, checks them and posts through postSpaceObject or
 * postSpaceList. The two invite-code operations take runInviteCodeCall instead, which binds the
 * call's space, uses the group post and completes the answer with the QR end string. Errors travel
 * back as std::unexpected, and nothing is shared between calls: what a step needs is in its
 * SpaceCallScope.
 */
#include "export/api_impl/space/calls/space_ops.h"

#include <expected>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/space/invite_links/call_worker.h"
#include "export/api_impl/space/invite_links/link_calls.h"
#include "export/api_impl/space/invite_links/qr_end_string.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/space/calls/space_records.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::space_calls {
namespace {

using nlohmann::json;
using SpaceAnswer = invite_links::CallAnswer;

constexpr int kSpaceInviteCodeType = 4;

// Holds the call's inputs by value, because the work runs on another task and may outlast the
// host's own strings.
struct SpaceCallScope {
  ccontext::ContextPtr ctx;
  core::CoreInstancePtr inst;
  std::string tId;
  std::string params;
};
using SpaceWork = std::function<SpaceAnswer(const SpaceCallScope&)>;

// A step that returns this has posted nothing.
SpaceAnswer spaceArgs() { return std::unexpected(errcode::NewArgs()); }

// The call's record; a text that does not decode is the caller's fault (50110), whatever the
// decoder says.
template <class T>
std::expected<T, errs::Error> decodeSpaceParams(const SpaceCallScope& s, std::string_view operation) {
  auto p = export_api_impl_params::parseJSONParam<T>(s.params);
  if (!p) return std::unexpected(export_api_impl_params::ParamFailure(operation, p.error()));
  return p;
}

// The sign-in check on the calling task, the work on a task of its own, one answer.
void runSpaceCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb, SpaceWork work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // The captured instance pointer keeps the instance alive until the work is done, even if the
  // core lets go of it meanwhile.
  invite_links::goAnswer(tId, cb, [inst = c.Inst(), params, tId, work = std::move(work)] {
    return work(SpaceCallScope{guard::instCtx(inst.get(), tId), inst, tId, params});
  });
}

// The answer's data decoded; none when the answer had no data.
std::expected<std::optional<json>, errs::Error> postSpace(const SpaceCallScope& s, std::string_view path, const json& body) {
  auto data = platform_session::doPlatformAuthWithRefresh(s.ctx, core_platform_host::hostOf(s.inst).get(), s.tId,
                                                          "POST", path, body);
  if (!data) return std::unexpected(data.error());
  // Empty data and the JSON text null are different results: the first gives no value, the second
  // a value that is null. The two wrappers below rely on that difference.
  if (data->empty()) return std::nullopt;
  json decoded = jsonx::ParseTree<json>(*data);
  if (decoded.is_discarded()) {
    // The error carries the size of the answer, not its content.
    return std::unexpected(errs::New("space answer is no JSON", {"bytes", static_cast<int64_t>(data->size())}));
  }
  return decoded;
}

// An answer with no data is the empty object; null stays null.
SpaceAnswer postSpaceObject(const SpaceCallScope& s, std::string_view path, const json& body) {
  auto answer = postSpace(s, path, body);
  if (!answer) return std::unexpected(answer.error());
  return answer->value_or(json::object());
}

// A list answer with no data, or null, is an empty list of spaces.
SpaceAnswer postSpaceList(const SpaceCallScope& s, std::string_view path, const json& body) {
  auto answer = postSpace(s, path, body);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer || (*answer)->is_null()) return json{{"spaces", json::array()}};
  // The first star opens the expected and the second the optional; the checks above make sure both
  // are filled.
  return **answer;
}

SpaceAnswer displayListStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceDisplayListParam>(s, "SpaceDisplayList");
  if (!p) return std::unexpected(p.error());
  return postSpaceList(s, kSpaceDisplayListPath, json{{"pageNum", p->pageNum}, {"pageSize", p->pageSize}});
}

SpaceAnswer nodeProfileStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceNodeProfileParam>(s, "SpaceNodeProfile");
  if (!p) return std::unexpected(p.error());
  json body{{"queryType", p->queryType}};
  // The query type decides which field is required, and the other one is ignored. Type 2 with
  // keyword " tea " posts queryType 2 and keyword "tea", even if a spaceId was given as well. Any
  // type but 1 and 2 is refused without a request.
  if (p->queryType == 1) {
    if (text::IsBlank(p->spaceId)) return spaceArgs();
    body["spaceId"] = text::Trimmed(p->spaceId);
  } else if (p->queryType == 2) {
    if (text::IsBlank(p->keyword)) return spaceArgs();
    body["keyword"] = text::Trimmed(p->keyword);
  } else {
    return spaceArgs();
  }
  return postSpaceObject(s, kSpaceNodeProfilePath, body);
}

// SpaceQuit and SpaceRemove: one operation on a space, told apart by its name and path.
SpaceWork spaceIdAction(std::string_view name, std::string_view path) {
  // Name and path are captured as views and read later on the task, so they must refer to text
  // that lives on, such as literals or the path constants. Of the decoded record only spaceId is
  // used; a message or source type in the parameters has no effect.
  return [name, path](const SpaceCallScope& s) -> SpaceAnswer {
    auto p = decodeSpaceParams<SpaceApplyParam>(s, name);
    if (!p) return std::unexpected(p.error());
    if (text::IsBlank(p->spaceId)) return spaceArgs();
    return postSpaceObject(s, path, json{{"spaceId", text::Trimmed(p->spaceId)}});
  };
}

SpaceAnswer applyStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceApplyParam>(s, "SpaceApply");
  if (!p) return std::unexpected(p.error());
  if (text::IsBlank(p->spaceId)) return spaceArgs();
  // Source types 1, 2 and 3 go on; 0 or 4 is refused here. A blank applyMsg is no error and is
  // sent as empty text.
  if (p->sourceType < 1 || p->sourceType > 3) return spaceArgs();
  const json body{{"spaceId", text::Trimmed(p->spaceId)}, {"applyMsg", text::Trimmed(p->applyMsg)}, {"sourceType", p->sourceType}};
  return postSpaceObject(s, kSpaceApplyPath, body);
}

SpaceAnswer applyListStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceApplyListParam>(s, "SpaceApplyList");
  if (!p) return std::unexpected(p.error());
  if (text::IsBlank(p->spaceId)) return spaceArgs();
  // A blank cursor is allowed and goes out as empty text, unlike a blank space id.
  const json body{{"spaceId", text::Trimmed(p->spaceId)}, {"lastCursor", text::Trimmed(p->lastCursor)}, {"limit", p->limit}};
  return postSpaceObject(s, kSpaceApplyListPath, body);
}

SpaceAnswer applyRespondStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceApplyRespondParam>(s, "SpaceApplyRespond");
  if (!p) return std::unexpected(p.error());
  // An answer concerns one applicant in one space, so both ids are needed. `agree` is not checked:
  // turning somebody down is posted the same way as accepting.
  if (text::IsBlank(p->spaceId) || text::IsBlank(p->accountId)) return spaceArgs();
  const json body{{"spaceId", text::Trimmed(p->spaceId)}, {"accountId", text::Trimmed(p->accountId)}, {"agree", p->agree}};
  return postSpaceObject(s, kSpaceApplyRespondPath, body);
}

// The parameters are not decoded at all, so a malformed text cannot fail this call.
SpaceAnswer inactiveListStep(const SpaceCallScope& s) {
  return postSpaceList(s, kSpaceInactiveListPath, json::object());
}

SpaceAnswer redeemGetStep(const SpaceCallScope& s) {
  // Shares its record with SpaceActivate but reads only the code, which is mandatory here and
  // optional there.
  auto p = decodeSpaceParams<SpaceActivateParam>(s, "SpaceRedeemGet");
  if (!p) return std::unexpected(p.error());
  if (text::IsBlank(p->redeemCode)) return spaceArgs();
  return postSpaceObject(s, kSpaceRedeemGetPath, json{{"redeemCode", text::Trimmed(p->redeemCode)}});
}

SpaceAnswer activateStep(const SpaceCallScope& s) {
  auto p = decodeSpaceParams<SpaceActivateParam>(s, "SpaceActivate");
  if (!p) return std::unexpected(p.error());
  json body{{"activeType", p->activeType}};
  // Type 2 must name its space, and a missing one is reported with the guard's own error. Other
  // types may leave it out: type 1 with a blank spaceId and the code " k9 " posts just activeType
  // 1 and redeemCode "k9".
  if (p->activeType == 2) {
    auto space = guard::requireCallerSpaceId(p->spaceId);
    if (!space) return std::unexpected(space.error());
    body["spaceId"] = *space;
  } else if (!text::IsBlank(p->spaceId)) {
    // Left out when blank: the request then carries the current space.
    body["spaceId"] = text::Trimmed(p->spaceId);
  }
  // A blank code is left out of the body instead of being sent as empty text.
  if (!text::IsBlank(p->redeemCode)) body["redeemCode"] = text::Trimmed(p->redeemCode);
  return postSpaceObject(s, kSpaceActivatePath, body);
}

// The invite-code calls: bound to the call's space and posted like the group requests.
using InviteBody = std::function<std::expected<json, errs::Error>(const SpaceCallScope&)>;

// `makeBody` runs on the task once the space is bound, and an error from it ends the call before
// anything is posted. `path` is kept as a view, so it has to outlive the task.
void runInviteCodeCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb, std::string_view path, InviteBody makeBody) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  invite_links::goAnswer(tId, cb, [inst = c.Inst(), params, tId, path, makeBody = std::move(makeBody)]() -> SpaceAnswer {
    // Stays in scope until the lambda returns, so building the body and posting it both happen
    // with the call's space bound. A call whose space cannot be bound ends here.
    auto binding = guard::bindRequiredCallSpace(params);
    if (!binding) return std::unexpected(binding.error());
    const SpaceCallScope s{guard::instCtx(inst.get(), tId), inst, tId, params};
    auto body = makeBody(s);
    if (!body) return std::unexpected(body.error());
    auto data = platform_session::postPlatformGroup(s.ctx, core_platform_host::hostOf(inst).get(), tId, path, *body);
    if (!data) return std::unexpected(data.error());
    auto answer = platform_json::parseJSONObject(*data);
    if (!answer) return std::unexpected(answer.error());
    // Changes the decoded object in place, so it comes after the error check and before the answer
    // is handed on.
    invite_links::fillQrEndString(*answer);
    return answer;
  });
}

}  // namespace

// `work` is an expression evaluated anew on each call, so spaceIdAction builds a fresh function
// every time. #name passes the operation's name to the guard. An operation added to
// PC_SPACE_CALL_OPS needs a definition here or written out below, because Install takes its
// address and the link would fail without one.
#define PC_SPACE_CALL_DEFINE(name, work)                                                                \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    runSpaceCall(c, #name, params, tId, cb, work);                                                      \
  }
PC_SPACE_CALL_DEFINE(SpaceDisplayList, displayListStep)
PC_SPACE_CALL_DEFINE(SpaceNodeProfile, nodeProfileStep)
PC_SPACE_CALL_DEFINE(SpaceQuit, spaceIdAction("SpaceQuit", kSpaceQuitPath))
PC_SPACE_CALL_DEFINE(SpaceRemove, spaceIdAction("SpaceRemove", kSpaceRemovePath))
PC_SPACE_CALL_DEFINE(SpaceApply, applyStep)
PC_SPACE_CALL_DEFINE(SpaceApplyList, applyListStep)
PC_SPACE_CALL_DEFINE(SpaceApplyRespond, applyRespondStep)
PC_SPACE_CALL_DEFINE(SpaceInactiveList, inactiveListStep)
PC_SPACE_CALL_DEFINE(SpaceRedeemGet, redeemGetStep)
PC_SPACE_CALL_DEFINE(SpaceActivate, activateStep)
#undef PC_SPACE_CALL_DEFINE

void SpaceGenerateInviteCode(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runInviteCodeCall(c, "SpaceGenerateInviteCode", params, tId, cb, invite_links::kInviteCodeGeneratePath,
                    [](const SpaceCallScope& s) -> std::expected<json, errs::Error> {
                      // This runs on the task, so the node is the one selected at that moment, not
                      // necessarily the one selected when the host made the call.
                      return json{{"nodeId", s.inst->selectNodeId()},
                                  {"spaceId", guard::spaceIdFromParamJSON(s.params)},
                                  {"type", kSpaceInviteCodeType}};
                    });
}

void SpaceResetInviteCode(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runInviteCodeCall(c, "SpaceResetInviteCode", params, tId, cb, invite_links::kInviteCodeResetPath,
                    [](const SpaceCallScope& s) -> std::expected<json, errs::Error> {
                      auto p = decodeSpaceParams<SpaceInviteResetParam>(s, "SpaceResetInviteCode");
                      if (!p) return std::unexpected(p.error());
                      // Checked after the space was bound, so a call lacking both the space and
                      // the code id gets the error about the space.
                      if (text::IsBlank(p->qrCodeId)) return std::unexpected(errcode::NewArgs());
                      return json{{"nodeId", s.inst->selectNodeId()},
                                  {"spaceId", guard::spaceIdFromParamJSON(s.params)},
                                  {"qrCodeId", text::Trimmed(p->qrCodeId)},
                                  {"type", kSpaceInviteCodeType}};
                    });
}

}  // namespace pc::api_impl::space_calls
