/*
 * Runs the two start-up exports: InitAppCfgBody applies the app configuration, and InitSdkBody
 * replaces the active core and reports on the new one. The first answers with an empty text for
 * success or a plain error text. The second answers with a JSON record in every case, built by
 * marshalInitSDKResult. Both log the sanitised request before doing any work.
 */
#include <string>

#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/startup/host_error_text.h"
#include "export/api_static/own_exports.h"
#include "export/api_static/params.h"
#include "export/api_static/static_layer.h"
#include "export/pc_impl/call_log.h"
#include "vylog/printf.h"

namespace pc::api_static {
namespace {

// Maps the outcome to the host's record. A free core gives ok with no message; a blocked one gives
// ok false and "multi_open_blocked" but keeps its corePtr; no core gives "init_failed" and an
// empty corePtr.
std::string marshalInitSDKResult(const api_impl::core::CorePtr& core, bool blocked) {
  initSDKResult r;
  r.ok = core != nullptr && !blocked;
  r.corePtr = core ? core->PtrText() : std::string();
  r.multiOpenBlocked = core != nullptr && blocked;
  if (blocked && core) {
    r.message = "multi_open_blocked";
  } else if (!core) {
    r.message = "init_failed";
  }
  return jsonx::Write(r);
}

// A text that is not the JSON value true counts as false.
bool DecodeBool(const std::string& text) {
  bool value = false;
  // Read returns an error when decoding fails, so this branch is the failure case.
  if (jsonx::Read(text, value)) return false;
  return value;
}

}  // namespace

std::string InitAppCfgBody(const std::string& params, const std::string& operationId) {
  // Sanitised once and kept, because both the request record and a later decode failure print it.
  const std::string logged = pc_impl::sanitizeLogPayload(params);
  // A null core sends the record to the process log rather than to the instance log of a core that
  // may still be active.
  pc_impl::pcLogD(operationId, nullptr, vylog::Sprintf("api-call InitAppCfg req params=%s", logged));

  api_impl::startup::AppCfg cfg;
  if (auto err = jsonx::Read(params, cfg)) {
    pc_impl::pcLogActiveE(operationId, vylog::Sprintf("InitAppCfg参数错误:%v,error:%v", logged, err));
    return "init_app_cfg_param_error";
  }
  // Reached only with a fully decoded configuration; the error goes to the log in full and to the
  // host as errorTextForHost renders it.
  if (auto err = InitAppCfg(cfg, operationId)) {
    pc_impl::pcLogActiveE(operationId, vylog::Sprintf("InitAppCfg失败:%v", err));
    return api_impl::startup::errorTextForHost(err);
  }
  pc_impl::pcLogActiveD(operationId, vylog::Sprintf("api-call InitAppCfg resp ok baseDir=%s appEnvType=%d machPlat=%s",
                                                    cfg.baseDir, cfg.appEnvType, cfg.machPlat));
  return "";
}

std::string InitSdkBody(const std::string& params, const std::string& operationId) {
  namespace cm = api_impl::core_manager;
  pc_impl::pcLogD(operationId, nullptr,
                  vylog::Sprintf("api-call InitSdk req params=%s", pc_impl::sanitizeLogPayload(params)));

  // The old core loses its listener before the new one is created. Doing it afterwards could find
  // the new core as the active one and detach that instead.
  if (auto previous = cm::GetActiveCore()) previous->RemoveListener();
  auto core = cm::InitCoreFromInitJSON(params);

  if (core) {
    pc_impl::pcLogActiveI(operationId, vylog::Sprintf("core-mgr- InitSdk activePtr=%s state=%s", core->PtrText(),
                                                      cm::managerStateText()));
    // The check answers in text. Only the JSON value true blocks; a false, an empty answer or one
    // that does not decode lets the start go on as not blocked.
    const bool blocked = DecodeBool(core->CheckOpenMoreSync("", ""));
    pc_impl::pcLogActiveD(operationId,
                          vylog::Sprintf("api-call InitSdk resp ok activePtr=%s multiOpen=%v", core->PtrText(), blocked));
    // A blocked core is neither released nor hidden here: the host receives its pointer text
    // together with the blocked flag.
    return marshalInitSDKResult(core, blocked);
  }
  pc_impl::pcLogActiveI(operationId, vylog::Sprintf("core-mgr- InitSdk activePtr=nil state=%s", cm::managerStateText()));
  pc_impl::pcLogActiveE(operationId, "api-call InitSdk resp failed");
  return marshalInitSDKResult(nullptr, false);
}

}  // namespace pc::api_static
