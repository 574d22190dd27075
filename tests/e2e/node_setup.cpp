/*
 * Fills a development node from the demo scenario and holds the checks the end-to-end tests share.
 * DemoScenario picks the expected account and peer from the same loaded scenario that PrepareNode
 * applies, so expectations and node data cannot drift apart. The disk checks work below a run's
 * base directory: one opens a copy of the session store to look up a key, the other searches file
 * contents for secret texts.
 */
#include "node_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "compat/kv/kv.h"
#include "e2e_support.h"
#include "host_run.h"
#include "pkg/kvstore/store.h"
#include "tools/devnode/scenario.h"

namespace pc::e2e {
namespace fs = std::filesystem;

namespace {

const devnode::Scenario& LoadedScenario() {
  // If loading throws, the static stays uninitialised and the next call tries again.
  static const devnode::Scenario scenario = [] {
    auto loaded = devnode::LoadScenario(PC_DEVNODE_DEMO_SCENARIO);
    if (!loaded) throw std::runtime_error("demo scenario: " + loaded.error());
    return *loaded;
  }();
  return scenario;
}

}  // namespace

const Demo& DemoScenario() {
  static const Demo demo = [] {
    const auto& s = LoadedScenario();
    if (s.accounts.empty() || s.peers.empty()) throw std::runtime_error("demo scenario: no account or no peer");
    Demo d;
    d.nodeId = s.nodeId;
    const auto& a = s.accounts.front();
    d.accountId = a.accountId.empty() ? a.userId : a.accountId;
    d.email = a.email;
    d.password = a.password;
    const auto& p = s.peers.front();
    d.peerId = p.userId;
    d.peerReply = p.reply;
    d.hashShare = p.hashShare;
    // The peer's own share wins; otherwise the first non-empty one from a detail whose convId is
    // the peer's user id.
    for (const auto& detail : s.details) {
      if (d.hashShare.empty() && detail.conv.convId == p.userId) d.hashShare = detail.conv.hashShare;
    }
    return d;
  }();
  return demo;
}

devnode::DevNodeOptions NodeOptions() {
  devnode::DevNodeOptions o;
  o.discovery_port = 47443;
  o.node_id = DemoScenario().nodeId;
  return o;
}

bool PrepareNode(devnode::DevNode& node, std::string* error) {
  auto applied = devnode::ApplyScenario(node, LoadedScenario());
  if (!applied && error != nullptr) *error = applied.error();
  return applied.has_value();
}

std::string PasswordParams(const std::string& taskId) {
  return nlohmann::json{{"taskId", taskId}, {"email", DemoScenario().email}, {"password", DemoScenario().password}}
      .dump();
}

bool IsCorePointerText(const std::string& text) {
  // The size test guards text[2]. "0x1f" passes, while "0x", "0x0" and "0x1F" are refused.
  if (text.size() < 3 || text.rfind("0x", 0) != 0 || text[2] == '0') return false;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string HandshakeText(const devnode::NodeRequest& request) {
  std::string seen = request.query;
  for (const auto& [k, v] : request.headers) seen += " " + k + "=" + v;
  return seen;
}

bool StoreHoldsKey(const fs::path& base, const std::string& key, int32_t envType) {
  std::vector<fs::path> folders;
  for (const auto& current : FindFiles(base, "CURRENT")) {
    if (current.parent_path().filename() == kvstore::kFolderName) folders.push_back(current.parent_path());
  }
  // This does not stop the test: with no folder the answer is false, with several the first is
  // read.
  EXPECT_EQ(folders.size(), 1u) << "one session store below the base directory";
  if (folders.empty()) return false;
  const fs::path copy = fs::temp_directory_path() / ("pc-e2e-kvcopy-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::create_directories(copy / kvstore::kFolderName);
  for (const auto& f : fs::directory_iterator(folders[0])) {
    // LevelDB lets one process at a time open a store, so a copy is opened, without the original's
    // LOCK file.
    if (f.is_regular_file() && f.path().filename() != "LOCK") {
      fs::copy_file(f.path(), copy / kvstore::kFolderName / f.path().filename());
    }
  }
  bool held = false;
  {
    auto store = kvstore::OpenSharedKvStore(copy.string());
    EXPECT_TRUE(store.has_value());
    if (store) {
      // The lambda holds envType by value, so it stays valid after this function returns.
      kv::SetEnvTypeSource([envType] { return envType; });
      held = (*store)->Get(kv::WrapKey(kv::kScopeBlank, key)).has_value();
      (*store)->Close();
    }
  }
  // The store is closed and destroyed by the end of the block above, before its files are deleted.
  fs::remove_all(copy, ec);
  return held;
}

void ExpectNoSecretsOnDisk(const fs::path& base, const std::vector<std::string>& secrets) {
  const auto logs = ReadFiles(base, IsLogFile);
  const auto kvFiles = ReadFiles(base, IsKeyValueFile);
  // Without these two checks, an empty file set would skip the loops and pass unexamined.
  EXPECT_FALSE(logs.empty()) << "no log file below " << base;
  EXPECT_FALSE(kvFiles.empty()) << "no key-value file below " << base;
  for (const auto* files : {&logs, &kvFiles}) {
    for (const auto& [path, text] : *files) {
      for (const auto& secret : secrets) {
        // An empty secret is found at position 0 and so fails. The failure shows the path and
        // position, not the secret.
        EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in " << path;
      }
    }
  }
}

}  // namespace pc::e2e
