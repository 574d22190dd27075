// The trusted-device calls: the list the platform trusts for the account, the long-term device
// record, and the removal of a device. The platform decides every removal, the device the core
// runs on included.
#include "export/api_impl/account/security/install.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/security/account_trusted_device.h"
#include "export/api_impl/core/instance/account_security_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/executor/executor.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::account_security {
namespace {

constexpr std::string_view kTrustedDevicesPath = "/platform/node/account/trusted_devices";
constexpr std::string_view kLongTermDevicePath = "/platform/node/account/longTermDevice/detail";
constexpr std::string_view kKickDevicePath = "/platform/node/account/trusted_devices/kick";

// Both fields start empty, which is how blank params reach the removal: they are not decoded, and
// the empty deviceId is then refused.
struct RemoveTrustedDeviceParam {
  std::string deviceId;
  std::string currentDeviceId;
  PC_JSONX_FIELDS(RemoveTrustedDeviceParam, PC_JX(deviceId), PC_JX(currentDeviceId))
};

using Work = std::function<void(const core::CorePtr&)>;

// The guard, then `work` on a worker task of its own; the host waits for exactly one answer, so a
// task that cannot start or throws is answered as an error.
void goSecurityCall(core::Core& c, std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                    Work work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // A core made outside shared ownership (tests of the no-instance paths) is borrowed for the call.
  core::CorePtr owned = c.weak_from_this().lock();
  if (!owned) owned = core::CorePtr(core::CorePtr(), &c);
  // The task holds the core pointer, not the reference it was called with, so a shared core lives
  // until the work has answered.
  auto task = [owned, name = std::string(name), tId, cb, work = std::move(work)] {
    try {
      work(owned);
    } catch (const std::exception& e) {
      // The text starts with the call's name, as in "AccountGetTrustDevice failed: " followed by
      // the exception's own message.
      api_model::DealRltCallback(tId, cb, errs::WithStack(errs::New(name + " failed: " + e.what())));
    }
  };
  if (auto err = executor::Go(std::move(task))) api_model::DealRltCallback(tId, cb, err);
}

// Sends one authorized POST for the calls below and returns the platform's data or the error. It
// answers nothing itself, so each caller has to pass the error on to the host.
platform_session::DataResult postSecurity(const core::CorePtr& core, const std::string& tId, std::string_view path,
                                          const nlohmann::json& body) {
  auto host = core_platform_host::hostOfCore(core.get());
  const auto ctx = guard::instCtx(core ? core->Inst().get() : nullptr, tId);
  // The operation id is read back from the context instead of being passed from tId, so the
  // request and its context carry the same one. The context must therefore be built first.
  return platform_session::doPlatformAuthWithRefresh(ctx, host.get(), ccontext::OperationID(ctx.get()), "POST", path, body);
}

void getTrustDevice(core::Core& c, const std::string& /*params*/, const std::string& tId,
                    api_intf::RltCallbackPtr cb) {
  goSecurityCall(c, "AccountGetTrustDevice", tId, cb, [tId, cb](const core::CorePtr& core) {
    // Trimmed once and used twice, in the request and in the comparison that marks the current
    // device. With a configured id of "abc " the untrimmed text would not equal a listed "abc",
    // and no entry would match by id.
    const std::string current = text::Trimmed(platform_session::currentDeviceSnapshot().machId);
    auto r = postSecurity(core, tId, kTrustedDevicesPath, {{"currentDeviceId", current}});
    if (!r) return api_model::DealRltCallback(tId, cb, r.error());
    auto devices = mapPlatformTrustedDevicesResponse(*r, current);
    // A request that succeeded can still hold data that does not map; that error goes to the host
    // instead of an empty list, which would read as having no devices.
    if (!devices) return api_model::DealRltCallback(tId, cb, devices.error());
    // Mapping keeps the platform's order, so the sort has to come before the list is turned into
    // JSON.
    sortTrustedDevices(*devices);
    api_model::DealRltCallback(tId, cb, toJSON(*devices), nullptr);
  });
}

void getLongTermDevice(core::Core& c, const std::string& /*params*/, const std::string& tId,
                       api_intf::RltCallbackPtr cb) {
  goSecurityCall(c, "AccountGetLongTermDevice", tId, cb, [tId, cb](const core::CorePtr& core) {
    auto r = postSecurity(core, tId, kLongTermDevicePath, nlohmann::json::object());
    if (!r) return api_model::DealRltCallback(tId, cb, r.error());
    // Blank data is made a discarded value so that it is not taken for null. The text null is
    // answered as {}, an object is passed on, and blank text, unparsable text or an array such as
    // [1] ends in kCoreUnknown.
    const nlohmann::json data =
        text::IsBlank(*r) ? nlohmann::json(nlohmann::json::value_t::discarded) : jsonx::ParseTree<nlohmann::json>(*r);
    if (data.is_null()) return api_model::DealRltCallback(tId, cb, std::string("{}"), nullptr);
    if (!data.is_object()) return api_model::DealRltCallback(tId, cb, errcode::New(errcode::kCoreUnknown));
    api_model::DealRltCallback(tId, cb, data, nullptr);
  });
}

void removeTrustedDevice(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  goSecurityCall(c, "AccountRemoveTrustedDevice", tId, cb, [params, tId, cb](const core::CorePtr& core) {
    RemoveTrustedDeviceParam p;
    // Blank params skip the decoder and go on with empty fields, so they end as an argument error
    // below, while text that does not decode is answered with kCoreUnknown.
    if (!text::IsBlank(params)) {
      auto decoded = export_api_impl_params::parseJSONParam<RemoveTrustedDeviceParam>(params);
      if (!decoded) return api_model::DealRltCallback(tId, cb, errcode::New(errcode::kCoreUnknown));
      p = std::move(*decoded);
    }
    const std::string deviceId = text::Trimmed(p.deviceId);
    // Checked after trimming, so an id made only of blanks is refused here and no request is sent
    // for it.
    if (deviceId.empty()) return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
    // The host may say which device it counts as the current one; when it leaves that out, the
    // configured machine id is used.
    std::string current = p.currentDeviceId.empty() ? platform_session::currentDeviceSnapshot().machId
                                                    : p.currentDeviceId;
    // The two ids are not compared here. A host that removes its own device sends the same id
    // twice, and the request goes out like any other.
    auto r = postSecurity(core, tId, kKickDevicePath, {{"deviceId", deviceId}, {"currentDeviceId", text::Trimmed(current)}});
    if (!r) return api_model::DealRltCallback(tId, cb, r.error());
    api_model::DealRltCallback(tId, cb, std::string(R"({"ok":true})"), nullptr);
  });
}

}  // namespace

void InstallAccountSecurityCalls() {
  // Designated initializers must follow the order in which the struct declares its fields, so a
  // new call has to be added at the matching place.
  core::SetAccountSecurityCalls({.getTrustDevice = &getTrustDevice,
                                 .getLongTermDevice = &getLongTermDevice,
                                 .removeTrustedDevice = &removeTrustedDevice});
}

}  // namespace pc::api_impl::account_security
