/*
 * Answers the host's calls about invite codes, scanned content, links and QR addresses. Each call
 * passes a guard first and ends there when it is refused. The two calls that need the platform
 * hand a lambda to goAnswer, which turns the returned object or error into the one callback; the
 * link calls and the QR check work on their parameters alone and answer before they return. The
 * lambdas hold the instance, parameters and id by value, since they can outlive the call that
 * started them.
 */
#include "export/api_impl/space/invite_links/link_calls.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/space/invite_links/call_worker.h"
#include "export/api_impl/space/invite_links/qr_address.h"
#include "export/api_impl/space/invite_links/qr_end_string.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::invite_links {
namespace {

using nlohmann::json;

constexpr int kOwnInviteCodeType = 2;

// The own face of the space on an invite-code answer, when the space knows it.
void addOwnFace(core::CoreInstance& inst, const std::string& spaceId, json& answer) {
  // A string key written to an array or scalar throws in nlohmann::json and turns a null into an
  // object, so only objects go on.
  if (!answer.is_object()) return;
  const core::SelfSpaceFace face = core::lookupSelfSpaceMemberFace(inst, spaceId);
  // An unknown face leaves the answer as the platform sent it. A known one overwrites both keys,
  // even when its nickname is empty.
  if (!face.found) return;
  answer["avatar"] = json(conv_item::avatarRefToMap(face.avatar));
  answer["name"] = face.nickname;
}

// Shared body of both link calls, which differ only in the name given to the guard. No worker is
// started because nothing is fetched.
void answerLink(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  auto p = export_api_impl_params::parseJSONParam<TransferURLParam>(params);
  if (!p) return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("TransferUrlWithMsg", p.error()));
  api_model::DealRltCallback(tId, cb, jsonx::Write(transferUrlAnswer(p->url)), nullptr);
}

}  // namespace

TransferURLAnswer transferUrlAnswer(std::string_view url) {
  TransferURLAnswer a;
  a.url = text::Trimmed(url);
  // Tested on the trimmed text, so leading blanks cannot hide the scheme. `needLogin` is not set
  // here and stays false.
  a.openExternal = a.url.starts_with("http://") || a.url.starts_with("https://");
  return a;
}

void FrdGenerateQrCode(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "FrdGenerateQrCode", tId, cb)) return;
  goAnswer(tId, cb, [inst = c.Inst(), params, tId]() -> CallAnswer {
    // Bound before the parameters are read, so a call whose space cannot be bound fails before any
    // request; the local keeps the binding until the lambda ends.
    auto binding = guard::bindRequiredCallSpace(params);
    if (!binding) return std::unexpected(binding.error());
    auto p = export_api_impl_params::parseJSONParam<FrdQrCodeParams>(params);
    if (!p) return std::unexpected(export_api_impl_params::ParamFailure("FrdGenerateQrCode", p.error()));
    const std::string spaceId = text::Trimmed(p->spaceId);
    // An id of blanks only trims to empty and is refused here, before anything is posted.
    if (spaceId.empty()) return std::unexpected(errcode::NewArgs());
    const json body{{"nodeId", inst->selectNodeId()}, {"spaceId", spaceId}, {"type", kOwnInviteCodeType}};
    auto data = platform_session::postPlatformGroup(guard::instCtx(inst.get(), tId), core_platform_host::hostOf(inst).get(),
                                                    tId, kInviteCodeGeneratePath, body);
    if (!data) return std::unexpected(data.error());
    auto answer = platform_json::parseJSONObject(*data);
    if (!answer) return std::unexpected(answer.error());
    addOwnFace(*inst, spaceId, *answer);
    // Derived from the `endTime` in the platform's object, so it must run after the parse; without
    // that key nothing is added.
    fillQrEndString(*answer);
    return answer;
  });
}

void RecognizeContent(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "RecognizeContent", tId, cb)) return;
  goAnswer(tId, cb, [inst = c.Inst(), params, tId]() -> CallAnswer {
    auto p = export_api_impl_params::parseJSONParam<RecognizeContentParam>(params);
    if (!p) return std::unexpected(export_api_impl_params::ParamFailure("RecognizeContent", p.error()));
    const json body{{"content", p->content}, {"uiPointId", p->uiPointId}};
    auto data = platform_session::postPlatformGroup(guard::instCtx(inst.get(), tId), core_platform_host::hostOf(inst).get(),
                                                    tId, kInviteCodeRecognizePath, body);
    if (!data) return std::unexpected(data.error());
    json answer = jsonx::ParseTree<json>(*data);
    // An undecodable body, or one that is an array, scalar or null, becomes an empty object and
    // counts as success, unlike FrdGenerateQrCode, which answers a failed parse as an error.
    if (!answer.is_object()) answer = json::object();
    return answer;
  });
}

void TransferUrl(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  answerLink(c, "TransferUrl", params, tId, cb);
}

void TransferUrlWithMsg(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  answerLink(c, "TransferUrlWithMsg", params, tId, cb);
}

std::string CheckQrcodeUrlSync(core::Core& c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(&c, tId);
  if (!g.ok) return g.text;
  // A code such as "%FF" decodes to a byte that is not valid UTF-8. The default handler would
  // throw on it while dumping; `replace` writes the replacement character instead.
  return checkQrcodeUrl(params).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pc::api_impl::invite_links
