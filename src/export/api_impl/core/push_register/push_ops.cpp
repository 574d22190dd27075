/*
 * Answers the two push registration calls of the call interface. Registering stores the identifier
 * and schedules a pass, which later reads it back from the store and talks to the nodes;
 * unregistering only confirms. Each call passes its guard first and then gives its result through
 * the callback from a task bound to the call's space.
 */
#include "export/api_impl/core/push_register/push_ops.h"

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/app_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/push_register/module_log.h"
#include "export/api_impl/core/push_register/push_pass.h"
#include "export/api_impl/core/push_register/push_records.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::push_register {
namespace {

// All three fields are decoded, but the channel of a registration comes from the configuration
// snapshot.
struct PushRegParam {
  std::string regId;
  std::string channel;
  std::string deviceId;
  PC_JSONX_FIELDS(PushRegParam, PC_JX(regId), PC_JX(channel), PC_JX(deviceId))
};

}  // namespace

void PushRegIdRegister(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "PushRegIdRegister", tId, cb)) return;
  // Parameters, id and callback are captured by value, so the task does not rely on the caller's
  // references.
  guard::goWithBoundSpace([params, tId, cb] {
    auto req = export_api_impl_params::parseJSONParam<PushRegParam>(params);
    if (!req) {
      return api_model::DealRltCallback(tId, cb,
                                        export_api_impl_params::ParamFailure("PushRegIdRegister", req.error()));
    }
    if (text::IsBlank(req->regId)) {
      biz::ProcessWarn(tId, kModule, "pushRegister empty regId");
      // A blank identifier is answered as a result, not an error, and leaves the stored one in
      // place.
      return api_model::DealRltCallback(tId, cb, std::string(R"({"ok":false})"), nullptr);
    }
    if (auto err = storePushRegisterID(req->regId)) {
      biz::ProcessWarn(tId, kModule, "pushRegister store failed err=%v", err);
      return api_model::DealRltCallback(tId, cb, err);
    }
    // Must follow the store, since the pass loads the identifier from there. The answer below
    // therefore means stored and scheduled, not accepted by a node.
    schedulePushDeviceRegister("PushRegIdRegister");
    api_model::DealRltCallback(tId, cb, std::string(R"({"ok":true})"), nullptr);
  });
}

void PushRegIdUnregister(const core::Core* c, const std::string&, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallback(c, "PushRegIdUnregister", tId, cb)) return;
  // The stored identifier and the nodes' records stay untouched.
  guard::goWithBoundSpace([tId, cb] { api_model::DealRltCallback(tId, cb, std::string(R"({"ok":true})"), nullptr); });
}

void InstallPushRegisterCalls() {
  core::AppCalls calls;
  calls.pushRegIdRegister = &PushRegIdRegister;
  calls.pushRegIdUnregister = &PushRegIdUnregister;
  core::SetAppCalls(calls);
}

}  // namespace pc::api_impl::push_register
