// A user context against the development node: its long connection dials the node's listener over
// mutual TLS, its account database lives in a fresh temporary directory, and what it logs, the
// threads it names and the files it holds can be inspected.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "omb_rix_sdk/user_context.h"
#include "tools/devnode/dev_node.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk::testing {

inline constexpr std::chrono::seconds kGuard{30};

// Keeps every log line and lets a test wait for one.
class LogWatch final : public vylog::Hook {
 public:
  static std::shared_ptr<LogWatch> Install();
  errs::Error Fire(const vylog::Entry& entry, std::string_view line) override;
  std::vector<vylog::Level> Levels() const override { return {}; }
  size_t Count(std::string_view msg) const;
  bool WaitFor(std::string_view msg, size_t n = 1) const;
  // The position of the first entry with this message, -1 when none.
  int IndexOf(std::string_view msg) const;
  bool AnyLineContains(std::string_view text) const;
  // Lines with this message that contain `text`.
  size_t CountContaining(std::string_view msg, std::string_view text) const;
  bool WaitForContaining(std::string_view msg, std::string_view text, size_t n = 1) const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> lines_;  // message, line
};

// Connection events in order.
class RecordingConnListener final : public cb::OnConnListener {
 public:
  void OnConnectFailed(int32_t code, const std::string&) override { Add("OnConnectFailed:" + std::to_string(code)); }
  void OnConnectSuccess() override { Add("OnConnectSuccess"); }
  void OnConnecting() override { Add("OnConnecting"); }
  void OnKickedOffline(const std::string&) override { Add("OnKickedOffline"); }
  void OnUserTokenExpired() override { Add("OnUserTokenExpired"); }
  void OnUserTokenInvalid(const std::string&) override { Add("OnUserTokenInvalid"); }
  size_t Count(std::string_view event) const;
  bool WaitCount(std::string_view event, size_t n) const;

 private:
  void Add(std::string e);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Conversation events; the JSON of every OnConversationChanged.
class RecordingConversationListener final : public cb::OnConversationListener {
 public:
  void OnConversationChanged(const std::string& list) override;
  void OnConversationUserInputStatusChanged(const std::string&) override {}
  void OnNewConversation(const std::string&) override {}
  void OnSyncServerFailed(bool) override {}
  void OnSyncServerFinish(bool) override {}
  void OnSyncServerProgress(int) override {}
  void OnSyncServerStart(bool) override {}
  void OnTotalUnreadMessageCountChanged(int32_t) override {}
  std::vector<std::string> Changed() const;
  bool WaitChanged(size_t n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> changed_;
};

// Names of the threads of this process that carry `tag` ("<tag>-<role>").
std::vector<std::string> ThreadsWithTag(const std::string& tag);
// Waits until no thread carries `tag`; true when none is left.
bool WaitNoThreadsWithTag(const std::string& tag);
// Waits (with the guard as limit) until `pred` holds; true when it does.
bool WaitUntil(const std::function<bool()>& pred);
// Whether a thread named "<tag>-<role>" runs.
bool HasThread(const std::string& tag, std::string_view role);
// Descriptors of this process that lead to the account database under `dir` (or its -wal/-shm).
std::vector<std::string> OpenDatabaseFiles(const std::filesystem::path& dir);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A user context on the node, InitResources done and configured; `tweak` may change the options.
  std::shared_ptr<UserContext> MakeContext(const std::function<void(UserContextOptions&)>& tweak = {});
  ccontext::IMConfig Config();
  // A context carrying an operation identifier, as the core runtime passes.
  ccontext::ContextPtr OpCtx(const std::shared_ptr<UserContext>& uc) const;
  // Signs in and waits for the connection.
  void LoginAndConnect(const std::shared_ptr<UserContext>& uc, const std::string& user = "u1");

  devnode::DevNode node;
  // The messaging API the contexts are configured with: none that answers unless a test sets one.
  std::string apiAddr = "https://127.0.0.1:1";
  std::shared_ptr<LogWatch> logs;
  std::filesystem::path dataDir;
  std::shared_ptr<RecordingConnListener> connListener = std::make_shared<RecordingConnListener>();
  std::vector<std::shared_ptr<UserContext>> made;
};

}  // namespace pc::omb_rix_sdk::testing
