// A test host signed in through the loaded library against a development node in the test
// process: the node (optionally with its node search on the development configuration's fixed
// port), a fresh base directory, start-up in host order (InitAppCfg, InitSdk, SetListener), a
// password sign-in through AuthLoginByPassword, and event waits with limits.
//
// One per process: the library keeps process-wide state (its base directory, the active core), and
// every test of a GoogleTest binary runs in its own process under ctest, so a suite fixture holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim.h"
#include "tools/devnode/dev_node.h"

namespace pc::hostsim {

// The port of the development node search (`discovery.baseUrl` of the development configuration).
// Tests that serve it hold it alone: pc_test(... RESOURCE_LOCK node_search_port).
inline constexpr unsigned short kNodeSearchPort = 47443;

// The addresses of a development node that runs in another process (the parent of a child run).
struct NodeAddresses {
  std::string platform;
  std::string messaging;
  std::string wss;
};

struct HostOptions {
  bool nodeSearchOnFixedPort = false;  // serve node search on kNodeSearchPort
  // The node record written into the store before start-up, as a node search would have left it,
  // and selected by InitSdk; empty: no record, no node selected.
  std::string seededNodeId = "n1";
  // The seeded node is also among the recent node-search results, so GetNodeList lists it with its
  // sign-in prefill.
  bool seededNodeListed = false;
  int32_t envType = 3;  // "dev"
  std::string machId = "dev-1";
  std::string machPlat = "macOS";
  std::string appVer = "1.0";  // the running version the app-version check compares
  bool requireWssToken = true;  // the long connection takes only the node's current token
  // An existing base directory to start in (a restart); empty: a fresh one, removed at the end.
  std::filesystem::path baseDir{};
  // A node of another process instead of one in this process: its owner scripts its answers, and
  // node() must not be used.
  std::optional<NodeAddresses> externalNode{};
  // The shown space remembered for (seededNodeId, account), written with the node record: that
  // account's sign-in starts in it. Either empty: none.
  std::string seededSpaceAccountId{};
  std::string seededSpaceId{};
  // The role-mark list of (seededNodeId, "main") as a role-mark refresh would have cached it; empty:
  // none.
  std::string seededRoleMarkList{};
  // Runs once the node has started, before the library's start-up: scripts that start-up already
  // reads (node search answers). Not called for an external node.
  std::function<void(devnode::DevNode&)> onNodeStarted{};
};

class SignedInHost {
 public:
  explicit SignedInHost(HostOptions options = {});
  ~SignedInHost();  // stops the node; removes a base directory it made
  SignedInHost(const SignedInHost&) = delete;
  SignedInHost& operator=(const SignedInHost&) = delete;

  // Starts the node, seeds the node record, loads the library and runs the host's start-up.
  // Empty on success, else what failed.
  std::string Start();
  // Scripts a successful password sign-in for `accountId` at the node, calls AuthLoginByPassword
  // and waits for OnConnectionConnected. Empty on success, else what failed.
  std::string SignIn(const std::string& accountId, const std::string& email = "user@example.com",
                     const std::string& password = "Pw-host-secret");
  // What the last Start or SignIn reported (empty: it succeeded). A suite that starts its host in
  // SetUpTestSuite checks it in each test's SetUp: a failed assertion in SetUpTestSuite makes its
  // tests read as skipped, not failed.
  const std::string& setupError() const { return setupError_; }
  // Logout; empty when answered {"ok":true}.
  std::string SignOut();

  devnode::DevNode& node() { return *node_; }
  const Library& lib() const { return *lib_; }
  const std::string& corePtr() const { return corePtr_; }
  Recorder& events() { return *events_; }
  const std::filesystem::path& baseDir() const { return base_; }
  // The answers of the start-up calls, as returned.
  const std::string& initSdkAnswer() const { return initSdkAnswer_; }
  // The sign-in's result envelope.
  const Envelope& signInEnvelope() const { return signIn_; }

  // The call context for the core, with a task id.
  std::string Ctx(std::string_view tId = "t-host") const;
  // The events of one name (the envelope's message), in delivery order.
  std::vector<Envelope> Events(std::string_view name) const;
  size_t EventCount(std::string_view name) const;
  bool WaitForEvent(std::string_view name, size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The first event of `name` for which `match` holds, waited for; none after the limit.
  std::optional<Envelope> WaitForEventWhere(std::string_view name, const std::function<bool(const Envelope&)>& match,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // A started host whose node search serves the machine-wide fixed port: a test run of another
  // checkout may hold the port for a while, so a start that finds it taken is tried again until it
  // is free or a few minutes have passed. `error` gets the last start's error (empty when started).
  static std::unique_ptr<SignedInHost> StartOnFixedPort(HostOptions options, std::string* error);
  // Polls `done` every 10 ms until it holds or the limit passes.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Every log file under the base directory, each once, by path.
  std::map<std::string, std::string> LogFiles() const;
  // Every log file under the base directory, concatenated, each once.
  std::string LogText() const;
  // A value the library keeps in its shared key-value store, read from a copy of the store's files
  // (the library holds the store open); none when the key is missing or the copy cannot be read.
  std::optional<std::string> SharedStoreValue(std::string_view scope, std::string_view key) const;

 private:
  std::string SeedNodeRecord();
  std::string StartSteps();
  std::string SignInSteps(const std::string& accountId, const std::string& email, const std::string& password);

  HostOptions options_;
  std::unique_ptr<devnode::DevNode> node_;
  std::unique_ptr<Library> lib_;
  // Never freed: the library keeps the listener and may deliver an event at any time, even after
  // this host is gone, as a host application's sink lives as long as the process.
  Recorder* events_ = nullptr;
  std::filesystem::path base_;
  bool ownsBase_ = false;
  std::string corePtr_;
  std::string initSdkAnswer_;
  Envelope signIn_;
  std::string setupError_ = "not started";
};

}  // namespace pc::hostsim
