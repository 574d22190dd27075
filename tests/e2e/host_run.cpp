/*
 * Takes a host application's first start up to an established connection, reporting the step that
 * failed as text. InitAppCfg has to run first, because it creates the library object that the
 * other calls go through. InitSdk then stores the core pointer that Ctx puts into the context of
 * later calls. The listener is set before the sign-in, so that the connection event lands in
 * events_, where StartAndSignIn waits for it.
 */
#include "host_run.h"

#include "node_setup.h"

namespace pc::e2e {

std::string HostRun::StartAndSignIn(const std::string& taskId) {
  if (auto err = InitAppCfg(); !err.empty()) return "InitAppCfg: " + err;
  if (const auto sdk = InitSdk(0); !sdk.value("ok", false)) return "InitSdk: " + sdk.dump();
  SetListener();
  auto search = Call("SearchNodeById", nlohmann::json{{"nodeId", DemoScenario().nodeId}}.dump(), taskId + "-search");
  // The envelope count is tested first, so only() is read just when there is exactly one.
  if (search.envelopes.size() != 1 || search.only().code() != 0) return "SearchNodeById: " + search.returned;
  auto login = Call("AuthLoginByPassword", PasswordParams(taskId), taskId);
  if (login.envelopes.size() != 1 || login.only().code() != 0) return "AuthLoginByPassword: " + login.returned;
  // The wait searches from the first recorded event, so a connection made before this line still
  // counts.
  if (!events().WaitFor("OnConnectionConnected")) return "no OnConnectionConnected";
  return "";
}

std::string HostRun::InitAppCfg() {
  if (!lib_) lib_ = std::make_unique<hostsim::Library>();
  const std::string cfg = nlohmann::json{{"baseDir", base_.string()}, {"machId", "e2e-1"}, {"appEnvType", kDevEnvType},
                                         {"appVer", "1.0"},          {"machPlat", "macOS"}, {"machLocale", "en_US"},
                                         {"productId", "prd"},       {"netStat", 1},        {"appBuildNum", "1"}}
                              .dump();
  return lib_->CallText("InitAppCfg", cfg.c_str(), "e2e-init");
}

nlohmann::json HostRun::InitSdk(int loadType, const std::string& selectNodeId) {
  nlohmann::json params{{"loadType", loadType}};
  if (!selectNodeId.empty()) params["selectNodeId"] = selectNodeId;
  auto answer = nlohmann::json::parse(lib_->CallText("InitSdk", params.dump().c_str(), "e2e-init"), nullptr, false);
  // An answer that is not an object keeps the earlier pointer; an object without "corePtr" clears
  // it.
  if (answer.is_object()) corePtr_ = answer.value("corePtr", std::string());
  return answer;
}

std::string HostRun::SetListener() {
  using AsyncFn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);
  auto fn = reinterpret_cast<AsyncFn>(lib_->Symbol("SetListener"));
  if (fn == nullptr) return "no SetListener";
  // The callback gets the address of events_, so this object must outlive the last delivered
  // event.
  char* out = fn("", Ctx("e2e-listen").c_str(), &EventLog::Callback, &events_);
  std::string text = out == nullptr ? std::string() : std::string(out);
  std::free(out);
  return text;
}

hostsim::CallResult HostRun::Call(const std::string& name, const std::string& params, const std::string& tId) {
  return lib_->CallAsync(name, params.c_str(), Ctx(tId).c_str());
}

}  // namespace pc::e2e
