// Configuring the engine and binding its data directory.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "compat/platform/env.h"
#include "compat/platform/platform_id.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::engine_runtime {
namespace {

using ccontext::TrimSpace;
namespace fs = std::filesystem;

constexpr uint32_t kEngineLogLevel = 5;

// Uses the steady clock, so a change of the system time cannot distort the measured cost.
int64_t initCostMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The engine's database and logs hold the account's messages: private to the user, like the
// account directory around them.
errs::Error makePrivateDir(const std::string& dir, std::string_view what) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Applied to a directory that already existed too, replacing wider permissions left on it. Only
  // the last directory of the path is changed, not parents created on the way.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return errs::NewWrapped(std::string(what) + ": " + ec.message());
  return nullptr;
}

// One non-blank address is enough, so stored endpoints are fetched only when all three are blank.
bool hasEndpoint(const platform::EndpointConfig& ep) {
  return !TrimSpace(ep.PlatformAPI).empty() || !TrimSpace(ep.IMAPI).empty() || !TrimSpace(ep.IMWS).empty();
}

}  // namespace

// Configures the engine once per bound data directory: endpoints, private directories,
// configuration with its listener bridge, then the other listeners and hooks. The account must be
// bound first, because both directories derive from dbPath. An error return leaves ombrixInited
// false, so a later call starts over.
errs::Error ensureOmbrixInited(const CoreInstancePtr& inst) {
  if (!inst || !inst->userCtx) return errs::New("core instance nil");
  std::string dbPath;
  {
    // The lock covers just the flag and the path copy, so the disk and engine work below does not
    // hold up other users of the instance.
    std::shared_lock lock(inst->mu);
    if (inst->ombrixInited) return nullptr;
    dbPath = TrimSpace(inst->dbPath);
  }
  const auto start = std::chrono::steady_clock::now();
  inst->LogI("", "", "startup ensureOmbrixInited begin dbPath=%v", dbPath);
  if (!hasEndpoint(inst->getEndpoints())) node::hydrateEndpointsFromNodeKV(inst.get());
  // Read again after the possible fetch, so the configuration gets the addresses just filled in.
  const platform::EndpointConfig ep = inst->getEndpoints();
  if (dbPath.empty()) return errs::New("dbPath empty; bind account before InitSDK");

  const std::string dataDir = platform::AccountDatabaseDir(dbPath);
  const std::string logDir = platform::AccountLogsDir(dbPath);
  if (auto err = makePrivateDir(dataDir, "mkdir dataDir")) return err;
  if (auto err = makePrivateDir(logDir, "mkdir logDir")) return err;

  auto config = std::make_unique<ccontext::IMConfig>();
  config->SystemType = "pc";
  config->PlatformID = platform::ResolvePlatformID(platform::GetMachPlat());
  config->ApiAddr = ep.IMAPI;
  config->WsAddr = ep.IMWS;
  config->DataDir = dataDir;
  config->LogLevel = kEngineLogLevel;
  config->IsLogStandardOutput = false;
  config->LogFilePath = logDir;
  config->LogRemainCount = 0;
  // The connection loops keep running in the background on this system.
  config->StopGoroutineOnBackground = false;
  // The engine takes its configuration together with its connection listener: a new bridge.
  auto bridge = std::make_shared<core::listenerBridge>(inst);
  {
    std::unique_lock lock(inst->mu);
    // Stored before the engine receives the bridge, so the instance already refers to it when the
    // first events can arrive.
    inst->bridge = bridge;
  }
  engineInitSDK(*inst, *config, bridge);
  inst->LogI("", "", "startup ensureOmbrixInited InitSDK ok costMs=%v", initCostMs(start));
  biz::ProcessInfo("", "", "%s ombrix endpoints platformAPI=%v imAPI=%v imWS=%v", "ensureOmbrixInited",
                   ep.PlatformAPI, ep.IMAPI, ep.IMWS);
  engineSetOtherListeners(*inst, bridge);
  engineSetPeerReadHook(*inst);
  {
    std::unique_lock lock(inst->mu);
    // Set only after configuration, listeners and the read hook are in place, since other callers
    // take the flag as leave to skip all of that.
    inst->ombrixInited = true;
  }
  bindSelfInfoProvider(inst);
  inst->LogI("", "", "startup ensureOmbrixInited ok imAPI=%v imWS=%v costMs=%v", ep.IMAPI, ep.IMWS, initCostMs(start));
  return nullptr;
}

// Points the instance at the directory of one account on the current node. Moving from account a
// to b changes the path, clears the flags and drops the engine's configuration; the next
// ensureOmbrixInited then builds a new one on b's directory.
errs::Error bindOmbrixDBPathForAccount(const CoreInstancePtr& inst, std::string_view accountIdIn) {
  if (!inst) return errs::New("core instance nil");
  const std::string accountId = TrimSpace(accountIdIn);
  if (accountId.empty()) return errs::New("accountId empty");
  // Each node's account has its own private directory, so one account id on two nodes never
  // shares a database.
  const std::string node = inst->selectNodeId();
  const std::string dir = platform::ResolveCoreDBPathForNode(platform::kAccountDirPrefix, node, accountId);
  if (dir.empty()) return errs::New("resolve db path failed");

  std::string from;
  bool wasInited = false;
  {
    std::unique_lock lock(inst->mu);
    // Binding the same directory again changes nothing, so a configured and signed-in engine is
    // left undisturbed.
    if (inst->dbPath == dir) return nullptr;
    from = inst->dbPath;
    wasInited = inst->ombrixInited;
    // The flags are cleared under the same lock that sets the new path, so nobody can see the new
    // directory marked as initialised while the engine is still configured for the old one.
    if (wasInited) {
      inst->ombrixInited = false;
      inst->loggedIn = false;
    }
    inst->dbPath = dir;
    if (!inst->cfg) inst->cfg = std::make_shared<core::CoreCfg>();
    inst->cfg->selectAccountId = accountId;
  }
  // Runs after the lock is released, using the flag value saved above because ombrixInited has
  // already been reset.
  if (wasInited) engineUnInitSDK(*inst);
  inst->LogI("", "", "bindOmbrixDBPathForAccount from=%v to=%v nodeId=%v accountId=%v", from, dir,
             platform::kAccountDirPrefix, accountId);
  return nullptr;
}

}  // namespace pc::api_impl::engine_runtime
