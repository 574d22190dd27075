// UniversalNetRequest and SimpleRequest: requests the host sends through the core when it has no
// call of its own for them. The first reaches only the node's platform API, with the account's token
// and every rule of the platform session; the second reaches any web address and carries nothing of
// the core.
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/node_admin/console/platform_get.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/host_device_calls.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_host/platform_post.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/node_admin/host_requests/install.h"
#include "export/api_impl/node_admin/host_requests/platform_path.h"
#include "export/api_impl/node_admin/host_requests/simple_request.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::host_requests {
namespace {

struct UniversalNetRequestParam {
  std::string uri;
  std::string method;
  jsonx::Raw params;
  PC_JSONX_FIELDS(UniversalNetRequestParam, PC_JX(uri), PC_JX(method), PC_JX(params))
};

using RequestWork = std::function<void(const core::CoreInstancePtr& inst)>;

// The guard, then `work` on a task of its own; the host waits for exactly one answer, so a task
// that cannot start or throws is answered as an error.
void goHostRequest(core::Core& c, std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                   RequestWork work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  auto task = [inst = c.Inst(), name = std::string(name), tId, cb, work = std::move(work)] {
    try {
      work(inst);
    } catch (const std::exception& e) {
      api_model::DealRltCallback(tId, cb, errs::WithStack(errs::New(name + " failed: " + e.what())));
    }
  };
  if (auto err = executor::Go(std::move(task))) api_model::DealRltCallback(tId, cb, err);
}

platform_session::DataResult universalRequest(const core::CoreInstancePtr& inst, const std::string& tId,
                                              const UniversalNetRequestParam& p) {
  std::string method = text::ToUpperAscii(text::TrimSpace(p.method));
  if (method.empty()) method = "POST";
  const std::string path = text::Trimmed(p.uri);
  auto host = core_platform_host::hostOf(inst);
  const std::string base = platform_session::hydratedEndpoints(host.get()).PlatformAPI;
  if (auto err = checkPlatformPath(base, path)) return std::unexpected(err);
  const auto ctx = guard::instCtx(inst.get(), tId);
  if (method == "GET") return admin_impl::getPlatformJSON(ctx, inst, tId, path);
  nlohmann::json body = nlohmann::json::object();
  if (!text::IsBlank(p.params.text)) {
    body = jsonx::ParseTree<nlohmann::json>(p.params.text);
    if (body.is_discarded()) return std::unexpected(errcode::NewArgs());
    if (body.is_null()) body = nlohmann::json::object();
  }
  return core_platform_host::platformPostAuthJSON(ctx, inst, tId, path, body);
}

void UniversalNetRequest(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  goHostRequest(c, "UniversalNetRequest", tId, cb, [params, tId, cb](const core::CoreInstancePtr& inst) {
    auto p = export_api_impl_params::parseJSONParam<UniversalNetRequestParam>(params);
    if (!p) {
      return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("UniversalNetRequest", p.error()));
    }
    auto data = universalRequest(inst, tId, *p);
    if (!data) return api_model::DealRltCallback(tId, cb, data.error());
    api_model::DealRltCallback(tId, cb, "{\"data\":" + (data->empty() ? std::string("null") : *data) + "}", nullptr);
  });
}

void SimpleRequest(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goHostRequest(c, "SimpleRequest", tId, cb, [params, tId, cb](const core::CoreInstancePtr& inst) {
    auto p = export_api_impl_params::parseJSONParam<SimpleHTTPRequestParam>(params);
    if (!p) return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("SimpleRequest", p.error()));
    const auto ctx = guard::instCtx(inst.get(), tId);
    const platform_session::TaskCallCtx call(ctx);
    auto answer = sendSimpleRequest(call.get(), *p, objectstore::DefaultClient());
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    // Answers are any bytes: what is not UTF-8 is shown replaced rather than failing the call.
    api_model::DealRltCallback(tId, cb, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                               nullptr);
  });
}

}  // namespace

void InstallHostRequestCalls() {
  core::HostDeviceCalls calls;
  calls.UniversalNetRequest = &UniversalNetRequest;
  calls.SimpleRequest = &SimpleRequest;
  core::SetHostDeviceCalls(calls);
}

}  // namespace pc::api_impl::host_requests
