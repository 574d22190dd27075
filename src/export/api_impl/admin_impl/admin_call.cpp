/*
 * Carries an admin call from the host to the platform on a worker task and hands the outcome to
 * the result callback. The guard and the choice of operation id happen before the worker starts.
 * The worker then binds the call's space, requires an access token, decodes and checks the
 * parameters, and sends the request. The first step that fails answers with its error and ends the
 * work, so nothing is sent for a call that fails these checks.
 */
#include "export/api_impl/admin_impl/admin_call.h"

#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core_platform_host/instance_host.h"
#include "export/api_impl/guard/call_space.h"
#include "export/api_impl/guard/guards.h"
#include "export/api_impl/guard/inst_ctx.h"
#include "export/api_impl/platform_session/platform_session.h"
#include "export/api_impl/startup/ids.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"
#include "tools/text/text.h"

namespace pc::api_impl::admin_impl {
namespace {

constexpr std::string_view kSpaceRouteMark = "/admin/space/";

void runAdminWorker(const core::CoreInstancePtr& inst, const core::AdminRoute& route, const std::string& params,
                    const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  // Released on every way out of the worker.
  guard::CallSpaceBinding binding = guard::bindCallSpace(params);
  auto host = core_platform_host::hostOf(inst);
  // Tested before the parameters are decoded, so a signed-out caller gets the not-logged-in error
  // even when its parameters are malformed.
  if (platform_session::liveAccessToken(host.get()).empty()) {
    return api_model::DealRltCallback(tId, cb, errcode::New(errcode::kNotLoggedIn));
  }
  auto body = decodeAdminParams(params);
  if (!body) return api_model::DealRltCallback(tId, cb, body.error());
  if (adminSpaceCallMissingSpace(route.path, *body)) {
    return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
  }
  const auto ctx = guard::instCtx(inst.get(), tId);
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, host.get(), tId, route.method, route.path, *body);
  if (!data) return api_model::DealRltCallback(tId, cb, data.error());
  answerAdminData(tId, cb, *data);
}

}  // namespace

bool isAdminSpaceRoute(std::string_view path) {
  // The query is cut off before the search, so "/x?next=/admin/space/" is not a space route.
  return path.substr(0, path.find('?')).find(kSpaceRouteMark) != std::string_view::npos;
}

bool adminSpaceCallMissingSpace(std::string_view path, const nlohmann::json& params) {
  if (!isAdminSpaceRoute(path)) return false;
  if (!params.is_object()) return true;
  auto it = params.find("spaceId");
  // A spaceId that isn't a string, such as the number 7, counts as missing.
  return it == params.end() || !it->is_string() || text::IsBlank(it->get_ref<const std::string&>());
}

std::expected<nlohmann::json, errs::Error> decodeAdminParams(std::string_view params) {
  const std::string trimmed = text::Trimmed(params);
  // "null" has to be caught here, because the object test below would reject it as a bad argument.
  if (trimmed.empty() || trimmed == "{}" || trimmed == "null") return nlohmann::json::object();
  // With exceptions turned off, malformed text comes back as a discarded value and is answered as
  // an argument error.
  nlohmann::json decoded = nlohmann::json::parse(trimmed, nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object()) return std::unexpected(errcode::NewArgs());
  return decoded;
}

void answerAdminData(std::string_view tId, const api_intf::RltCallbackPtr& cb, const std::string& data) {
  // Blank data and JSON null are both answered with an empty error and no data, not as a parse
  // failure.
  if (text::IsBlank(data)) return api_model::DealRltCallback(tId, cb, errs::Error());
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(data, nullptr, false);
  if (value.is_discarded()) return api_model::DealRltCallback(tId, cb, errs::New("admin answer data is not JSON"));
  if (value.is_null()) return api_model::DealRltCallback(tId, cb, errs::Error());
  // A JSON string is passed on as its decoded content, so the data "abc" in quotes goes to the
  // callback as abc without them.
  if (value.is_string()) return api_model::DealRltCallback(tId, cb, value.get_ref<const std::string&>(), nullptr);
  api_model::DealRltCallback(tId, cb, value, nullptr);
}

void adminCall(core::Core& c, const core::AdminRoute& route, const std::string& params, const std::string& tId,
               const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallback(&c, route.name, tId, cb)) return;
  const std::string operationId = startup::genRidIfEmpty(tId);
  // The worker may outlive this call, so it holds copies and the instance pointer and never
  // touches `c`.
  auto err = executor::Go([inst = c.Inst(), route, params, operationId, cb] {
    try {
      runAdminWorker(inst, route, params, operationId, cb);
    } catch (const std::exception& e) {
      // Without this answer, an exception in the worker would leave the host waiting.
      api_model::DealRltCallback(operationId, cb, errs::New(e.what()));
    }
  });
  // A worker that could not start still answers the host, which waits for one answer.
  if (err) api_model::DealRltCallback(operationId, cb, err);
}

}  // namespace pc::api_impl::admin_impl
