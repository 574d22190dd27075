// One host run through the loaded library, in the order a host application starts: configuration
// in a base directory, start with a load type, listener, and the calls of the road.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "hostsim.h"

namespace pc::e2e {

inline constexpr int32_t kDevEnvType = 3;  // "dev": the development configuration (node search on 47443)

class HostRun {
 public:
  explicit HostRun(std::filesystem::path base) : base_(std::move(base)) {}

  const std::filesystem::path& base() const { return base_; }
  hostsim::Library& lib() { return *lib_; }
  EventLog& events() { return events_; }
  const std::string& corePtr() const { return corePtr_; }
  std::string Ctx(const std::string& tId) const { return hostsim::Context(corePtr_, tId); }

  // Loads the library and configures it; the answer of InitAppCfg ("" on success).
  std::string InitAppCfg();
  // The parsed answer of InitSdk; the core pointer is kept for later calls.
  nlohmann::json InitSdk(int loadType, const std::string& selectNodeId = "");
  std::string SetListener();
  // A first start signed in to the demo scenario's node: configure, start, listen, find the node,
  // sign in with the demo account's password and wait for the connection. "" or what failed.
  std::string StartAndSignIn(const std::string& taskId);
  // An asynchronous call: what it returned and its one result envelope (code, data).
  hostsim::CallResult Call(const std::string& name, const std::string& params, const std::string& tId);

 private:
  std::filesystem::path base_;
  std::unique_ptr<hostsim::Library> lib_;
  std::string corePtr_;
  EventLog events_;
};

}  // namespace pc::e2e
