/*
 * Answers the host's two version calls and pushes the update event to its listeners. Both calls
 * pass the guard first, then hand their work to goWithBoundSpace and report through the callback.
 * The push path, notifyAppVersionUpdate, asks the same checker directly in its caller's flow and
 * does nothing once the exit flag is set.
 */
#include "export/api_impl/node_admin/app_version/app_version_ops.h"

#include <atomic>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/app_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/node_admin/app_version/app_version_check.h"
#include "export/api_impl/node_admin/app_version/module_log.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::app_version {
namespace {

namespace params = export_api_impl_params;

// Set by stopAppVersionChecksAtExit and not cleared again; the push path reads it, the two host
// calls do not.
std::atomic<bool> g_exiting{false};

struct AppGetLastVersionReq {
  bool refresh = false;
  bool fromUser = false;
  PC_JSONX_FIELDS(AppGetLastVersionReq, PC_JX(refresh), PC_JX(fromUser))
};

struct AppAckUpdatePromptReq {
  std::string version;
  PC_JSONX_FIELDS(AppAckUpdatePromptReq, PC_JX(version))
};

}  // namespace

void AppGetLastVersion(const core::Core* c, const std::string& paramsText, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "AppGetLastVersion", tId, cb)) return;
  const auto req = params::parseJSONParamOrZero<AppGetLastVersionReq>(paramsText);
  // Captures copies, not the caller's references, and leaves the core pointer out, so the work
  // does not depend on the caller's arguments staying alive.
  guard::goWithBoundSpace([req, tId, cb] {
    auto checker = processAppVersionChecker();
    auto answer = checker->loadWorkerAppVersion(req.refresh);
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    auto view = checker->presentAppVersion(*answer, req.fromUser, /*forced=*/false);
    // Nothing to show is a success with an empty object; the error branch above is taken only
    // while another fetch is running.
    if (!view) return api_model::DealRltCallback(tId, cb, std::string("{}"), nullptr);
    api_model::DealRltCallback(tId, cb, jsonx::Write(*view), nullptr);
  });
}

void AppAckUpdatePrompt(const core::Core* c, const std::string& paramsText, const std::string& tId,
                        const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallbackInitOnly(c, "AppAckUpdatePrompt", tId, cb)) return;
  guard::goWithBoundSpace([paramsText, tId, cb] {
    auto req = params::parseJSONParam<AppAckUpdatePromptReq>(paramsText);
    if (!req || text::IsBlank(req->version)) return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
    // A failed save is logged and the host still gets success: the loss is just that the prompt
    // may return earlier.
    if (auto err = processAppVersionChecker()->savePrompt(req->version)) {
      biz::ProcessWarn(tId, kModule, "app-version prompt save err=%v", err);
    }
    api_model::DealRltCallback(tId, cb, std::string("{}"), nullptr);
  });
}

void stopAppVersionChecksAtExit() { g_exiting = true; }

void notifyAppVersionUpdate(bool forced) {
  if (g_exiting) return;
  auto view = processAppVersionChecker()->check(/*skipCache=*/false, /*userAsked=*/false, forced);
  if (!view) return;
  std::string payload = jsonx::Write(*view);
  // The payload is copied into the lambda, so it stays valid whenever the listener is called.
  listener::emitAppListener("OnAppVersionUpdate", payload, [payload](const listener::ListenerPtr& l) {
    l->OnAppVersionUpdate(payload, "");
  });
}

void InstallAppVersionCalls() {
  core::AppCalls calls;
  calls.appGetLastVersion = &AppGetLastVersion;
  calls.appAckUpdatePrompt = &AppAckUpdatePrompt;
  core::SetAppCalls(calls);
}

}  // namespace pc::api_impl::app_version
