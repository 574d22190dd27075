// Addresses of web pages the host opens, from the jump-URL registry.
#include <map>

#include "compat/errcode/errcode.h"
#include "compat/jumpurl/registry.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/node_admin/system_calls/calls.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::system_calls {
namespace {

struct GetJumpUrlParam {
  // A type still at its default of 0 is refused below, so the default can't select a page.
  int32_t urlType = 0;
  std::map<std::string, std::string> param;
  PC_JSONX_FIELDS(GetJumpUrlParam, PC_JX(urlType), PC_JX(param))
};

}  // namespace

void getJumpUrl(const core::Core* c, const std::string& params, const std::string& tId,
                const api_intf::RltCallbackPtr& cb) {
  // Runs before c is dereferenced for its instance on the next line, so the two must keep this
  // order.
  if (!guard::guardCallbackInitOnly(c, "GetJumpUrl", tId, cb)) return;
  // The closure holds the instance and its own copies of the texts and callback, not c, so it does
  // not depend on the caller's references when it runs.
  guard::goWithBoundSpace([inst = c->Inst(), params, tId, cb] {
    auto p = export_api_impl_params::parseJSONParam<GetJumpUrlParam>(params);
    if (!p) return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("GetJumpUrl", p.error()));
    // Checked before the registry is read: a page number below 1 names no page.
    if (p->urlType <= 0) return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
    const auto endpoints = node::endpointsOfInstance(inst.get());
    // The platform address comes from this instance's endpoints, so the same type and parameters
    // can give different results for different instances. A registry error goes to the host
    // unchanged.
    auto result = jumpurl::Build(p->urlType, p->param, endpoints.PlatformAPI);
    if (!result) return api_model::DealRltCallback(tId, cb, result.error());
    api_model::DealRltCallback(tId, cb, jsonx::Write(*result), nullptr);
  });
}

}  // namespace pc::api_impl::system_calls
