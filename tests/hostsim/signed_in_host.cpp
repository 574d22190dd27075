/*
 * Brings up a node, a base directory and the loaded library, in that order, then drives sign-in,
 * sign-out and event waits through the library's exports. Start and SignIn each run a step
 * function that stops at the first failure and keeps its text in setupError_. InitSdk's answer
 * yields corePtr_, which the later calls carry in their context, and the recorder given to
 * SetListener collects the events that the wait methods poll. The key-value store is opened
 * directly only for seeding, before the library starts, and afterwards only on a copy of its
 * files.
 */
#include "signed_in_host.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/session/node_records.h"
#include "compat/session/searched_nodes.h"
#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/space/store/main_space.h"
#include "pkg/kvstore/store.h"

namespace pc::hostsim {
namespace fs = std::filesystem;

SignedInHost::SignedInHost(HostOptions options) : options_(std::move(options)) {}

SignedInHost::~SignedInHost() {
  // node_ is null when the node runs in another process or Start never ran.
  if (node_) node_->Stop();
  if (ownsBase_) {
    // The error_code overload reports a failed removal without throwing, and an exception leaving
    // a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
}

std::string SignedInHost::Start() { return setupError_ = StartSteps(); }

std::string SignedInHost::SignIn(const std::string& accountId, const std::string& email, const std::string& password) {
  return setupError_ = SignInSteps(accountId, email, password);
}

std::string SignedInHost::StartSteps() {
  if (!options_.externalNode) {
    devnode::DevNodeOptions nodeOptions;
    if (options_.nodeSearchOnFixedPort) nodeOptions.discovery_port = kNodeSearchPort;
    node_ = std::make_unique<devnode::DevNode>(nodeOptions);
    std::string err;
    if (!node_->Start(&err)) return "devnode: " + err;
    node_->RequireWssToken(options_.requireWssToken);
    if (options_.onNodeStarted) options_.onNodeStarted(*node_);
  }

  if (options_.baseDir.empty()) {
    static std::atomic<int> serial{0};
    // The process id separates test processes and the serial separates hosts within one: process
    // 4711 gets pc-host-4711-0, then pc-host-4711-1. Process ids are reused, so whatever an
    // earlier run left under the name is deleted first.
    base_ = fs::temp_directory_path() /
            ("pc-host-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)));
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Set only for a directory made here; one given by the caller must outlive this host so that
    // another can restart in it.
    ownsBase_ = true;
  } else {
    base_ = options_.baseDir;
    fs::create_directories(base_);
  }
  // Must come before the library starts, because seeding opens and closes the same store and
  // InitSdk is then told to select the seeded node.
  if (!options_.seededNodeId.empty()) {
    if (auto e = SeedNodeRecord(); !e.empty()) return e;
  }

  lib_ = std::make_unique<Library>();
  const std::string cfg = nlohmann::json{{"baseDir", base_.string()},
                                         {"machId", options_.machId},
                                         {"appEnvType", options_.envType},
                                         {"appVer", options_.appVer},
                                         {"machPlat", options_.machPlat},
                                         {"machLocale", "en_US"},
                                         {"productId", "prd"},
                                         {"netStat", 1},
                                         {"appBuildNum", "1"}}
                              .dump();
  // InitAppCfg answers with empty text on success, while InitSdk answers with a JSON object, hence
  // the different checks.
  if (auto r = lib_->CallText("InitAppCfg", cfg.c_str(), "t-init"); !r.empty()) return "InitAppCfg: " + r;
  nlohmann::json sdkParams{{"loadType", 0}};
  if (!options_.seededNodeId.empty()) sdkParams["selectNodeId"] = options_.seededNodeId;
  initSdkAnswer_ = lib_->CallText("InitSdk", sdkParams.dump().c_str(), "t-init");
  // Parsing without exceptions turns a non-JSON answer into a discarded value, which is not an
  // object, so the raw text is reported as the failure.
  auto sdk = nlohmann::json::parse(initSdkAnswer_, nullptr, false);
  if (!sdk.is_object()) return "InitSdk: " + initSdkAnswer_;
  corePtr_ = sdk.value("corePtr", "");
  if (corePtr_.empty()) return "InitSdk: " + initSdkAnswer_;
  // The listener comes last because Ctx builds its context from corePtr_, filled just above.
  events_ = new Recorder();
  lib_->SetListener(Ctx("t-listen").c_str(), events_);
  return {};
}

// What a node search would have left in the store: the node record with the node's addresses.
std::string SignedInHost::SeedNodeRecord() {
  // These are the same four values that StartSteps later passes to InitAppCfg. Changing them in
  // one place only could put the record where the library does not look.
  platform::AppEnv env;
  env.baseDir = base_.string();
  env.machId = options_.machId;
  env.machPlat = options_.machPlat;
  env.appEnvType = options_.envType;
  if (platform::InitAppEnv(&env) != nullptr) return "seed: InitAppEnv failed";
  // Copied and captured by value because the installed source may still be called after this host
  // is gone.
  const int32_t envType = options_.envType;
  kv::SetEnvTypeSource([envType] { return envType; });
  if (kvstore::GenSharedKvStore(platform::GetSharedKvStoreDir()) != nullptr) return "seed: no shared store";
  // node_ is null with an external node, so its addresses may be read only in the other branch.
  const NodeAddresses at = options_.externalNode
                               ? *options_.externalNode
                               : NodeAddresses{node_->platform().url(), node_->messaging().url(), node_->wss().url()};
  const session::Json record{{"nodeId", options_.seededNodeId},
                             {"platformApiAddr", at.platform},
                             {"imApiAddr", at.messaging},
                             {"imWsAddr", at.wss}};
  // The results are kept in flags instead of returned at once, so that the store is closed below
  // on failure too. The recent-nodes entry is tried only after the record was saved.
  const bool saved = session::SaveNode(record) == nullptr &&
                     (!options_.seededNodeListed || session::PushRecentSearchedNode(options_.seededNodeId) == nullptr);
  if (!options_.seededSpaceAccountId.empty() && !options_.seededSpaceId.empty()) {
    api_impl::space_store::saveMainSpaceId(options_.seededNodeId, options_.seededSpaceAccountId,
                                           options_.seededSpaceId);
  }
  const bool marksSaved = options_.seededRoleMarkList.empty() ||
                         systemcfg::SaveRoleMarkListCache(options_.seededNodeId, "main", options_.seededRoleMarkList) ==
                             nullptr;
  kvstore::CloseCurrent();
  if (!marksSaved) return "seed: SaveRoleMarkListCache failed";
  return saved ? std::string() : "seed: SaveNode failed";
}

std::string SignedInHost::SignInSteps(const std::string& accountId, const std::string& email,
                                      const std::string& password) {
  if (node_) {
    // The answer has to be scripted before the export below asks the node for it.
    node_->auth().ScriptLogin({devnode::LoginAnswer::Success({{"accountId", accountId}, {"email", email}},
                                                             std::vector<std::string>{})});
  }
  // Counted before the call, since the event can arrive before CallAsync returns. After one
  // earlier connection the wait is for a second event, so the old one cannot satisfy it.
  const size_t connectedBefore = EventCount("OnConnectionConnected");
  const std::string taskId = "task-" + accountId;
  const std::string params = nlohmann::json{{"taskId", taskId}, {"email", email}, {"password", password}}.dump();
  auto r = lib_->CallAsync("AuthLoginByPassword", params.c_str(), Ctx(taskId).c_str());
  if (r.envelopes.size() != 1) return "AuthLoginByPassword: no single answer (" + r.returned + ")";
  // Stored before the code is checked, so signInEnvelope() also shows a refused sign-in.
  signIn_ = r.envelopes.front();
  if (signIn_.code() != 0) return "AuthLoginByPassword: " + signIn_.text;
  if (!WaitForEvent("OnConnectionConnected", connectedBefore + 1)) return "no OnConnectionConnected";
  return {};
}

std::string SignedInHost::SignOut() {
  auto r = lib_->CallAsync("Logout", "{}", Ctx("t-logout").c_str());
  if (r.envelopes.size() != 1) return "Logout: no single answer (" + r.returned + ")";
  const auto& e = r.envelopes.front();
  if (e.code() != 0 || e.data() != R"({"ok":true})") return "Logout: " + e.text;
  return {};
}

std::string SignedInHost::Ctx(std::string_view tId) const { return Context(corePtr_, tId); }

std::vector<Envelope> SignedInHost::Events(std::string_view name) const {
  std::vector<Envelope> out;
  if (!events_) return out;
  // Envelopes() returns a copy, so moving elements out of it leaves the recorder intact.
  for (auto& e : events_->Envelopes()) {
    if (e.message() == name) out.push_back(std::move(e));
  }
  return out;
}

size_t SignedInHost::EventCount(std::string_view name) const { return Events(name).size(); }

bool SignedInHost::WaitForEvent(std::string_view name, size_t count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return EventCount(name) >= count; }, limit);
}

std::optional<Envelope> SignedInHost::WaitForEventWhere(std::string_view name,
                                                        const std::function<bool(const Envelope&)>& match,
                                                        std::chrono::milliseconds limit) const {
  std::optional<Envelope> found;
  // The result can be dropped because found is set exactly when the predicate holds. Each poll
  // rescans from the first event, so match may see the same envelope many times.
  WaitUntil(
      [&] {
        for (auto& e : Events(name)) {
          if (match(e)) {
            found = std::move(e);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::unique_ptr<SignedInHost> SignedInHost::StartOnFixedPort(HostOptions options, std::string* error) {
  options.nodeSearchOnFixedPort = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    auto host = std::make_unique<SignedInHost>(options);
    *error = host->Start();
    // Only a taken port is retried. Success, another error or the passed limit returns the host as
    // it is, so callers must check error before using it.
    if (error->find("Address already in use") == std::string::npos || std::chrono::steady_clock::now() >= limit) {
      return host;
    }
    // Destroying the failed host stops its node and removes its directory before the next attempt
    // builds a new one.
    host.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool SignedInHost::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::map<std::string, std::string> SignedInHost::LogFiles() const {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(base_, ec)) {
    // "main.log" links to the current file: read through it, every line would count twice.
    if (f.is_symlink() || !f.is_regular_file() || f.path().string().find("/logs/") == std::string::npos) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files[f.path().string()] = s.str();
  }
  return files;
}

std::string SignedInHost::LogText() const {
  std::string all;
  // The map is ordered by path, so the text follows file names, not the time the lines were
  // written.
  for (const auto& [path, text] : LogFiles()) all += text;
  return all;
}

std::optional<std::string> SignedInHost::SharedStoreValue(std::string_view scope, std::string_view key) const {
  static std::atomic<int> copies{0};
  // A new number for each call keeps a copy from mixing with an earlier one that could not be
  // removed.
  const fs::path copy = base_ / ("shared-store-copy-" + std::to_string(copies.fetch_add(1)));
  std::error_code ec;
  fs::create_directories(copy / kvstore::kFolderName, ec);
  if (!ec) {
    // The folder keeps its name under the new root because GenSharedKvStore is given the root, not
    // the folder itself.
    fs::copy(fs::path(platform::GetSharedKvStoreDir()) / kvstore::kFolderName, copy / kvstore::kFolderName,
             fs::copy_options::recursive, ec);
  }
  std::optional<std::string> value;
  if (!ec && kvstore::GenSharedKvStore(copy.string()) == nullptr) {
    if (auto got = kv::GetBytes(scope, key)) value = std::move(*got);
    // Closed before the copy is deleted, so that no open store is left on removed files.
    kvstore::CloseCurrent();
  }
  fs::remove_all(copy, ec);
  return value;
}

}  // namespace pc::hostsim
