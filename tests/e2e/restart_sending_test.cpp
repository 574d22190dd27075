// A message still sending when the host dies: its stored copy holds no prompt of the earlier failed
// attempt the host sent along with it, and the next start marks it failed and tells the host, whose
// listener can only be set after the start that found it. Each run is a child
// process of this test program (see restart_test.cpp); the node stays here and never answers the send.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "child_runs_test.h"
#include "e2e_support.h"
#include "host_run.h"
#include "internal/interaction/ws_envelope.h"
#include "node_setup.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/wss_script.h"

namespace pc::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSendingRunVar = "PC_E2E_SENDING_RUN";
constexpr const char* kSendingBaseVar = "PC_E2E_SENDING_BASE";
constexpr const char* kLeftSendingId = "m-left-sending";

struct StoredCopy {
  int status = 0;
  std::string localEx;
};
// The stored single-chat message of this client id, read from the account's database under `base`.
std::optional<StoredCopy> StoredSingleChatMessage(const fs::path& base, const std::string& msgId) {
  const auto dbs = FindFiles(base, "Ombrix_v32.db");
  sqlite3* db = nullptr;
  if (dbs.empty() || sqlite3_open_v2(dbs.front().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  std::optional<StoredCopy> out;
  if (sqlite3_prepare_v2(db, "SELECT status, local_ex FROM msg_conv_type_100 WHERE client_msg_id = ?", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, msgId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* ex = sqlite3_column_text(stmt, 1);
      out = StoredCopy{sqlite3_column_int(stmt, 0), ex ? reinterpret_cast<const char*>(ex) : ""};
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::string SendingEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

TEST(SendingRestartRun, SendAndExitBeforeTheAnswer) {
  if (SendingEnv(kSendingRunVar) != "send") GTEST_SKIP() << "runs as a child of the restart test";
  static HostRun* kept = new HostRun(SendingEnv(kSendingBaseVar));
  HostRun& host = *kept;
  ASSERT_EQ(host.StartAndSignIn("task-sending"), "");
  // Sent again by the host after a failure, with that failure's prompt still on it.
  const nlohmann::json msg{{"nodeId", DemoScenario().nodeId},
                           {"convId", DemoScenario().peerId},
                           {"convType", 100},
                           {"spaceId", "main"},
                           {"elemType", 1},
                           {"msgId", kLeftSendingId},
                           {"textElem", {{"text", "still on its way"}}},
                           {"prompt", {{"text", "Service not ready"}, {"langKey", "err_core_not_ready"}}}};
  auto sent = host.Call("MsgSend", msg.dump(), "t-sending");
  ASSERT_EQ(sent.envelopes.size(), 1u) << sent.returned;
  ASSERT_EQ(sent.only().code(), 0) << sent.only().text;
  // The process dies while the send waits for its answer, as a host that is killed does: a normal
  // exit would stop the engine, which fails the send there and then.
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(SendingRestartRun, RestartAndRestore) {
  if (SendingEnv(kSendingRunVar) != "restart") GTEST_SKIP() << "runs as a child of the restart test";
  static HostRun* kept = new HostRun(SendingEnv(kSendingBaseVar));
  HostRun& host = *kept;
  ASSERT_EQ(host.InitAppCfg(), "");
  ASSERT_EQ(host.InitSdk(0).value("ok", false), true);
  host.SetListener();
  // Raised by the session restore inside InitSdk, before the listener could be set: held for it.
  const auto failed = host.events().WaitFor("OnMessageChanged", [](const Event& e) {
    return e.payload.is_object() && e.payload.value("msgId", "") == kLeftSendingId;
  });
  ASSERT_TRUE(failed.has_value()) << "the recovered message never reached the host";
  EXPECT_EQ(failed->payload.value("status", 0), 3) << failed->data;
  EXPECT_FALSE(failed->payload.contains("prompt")) << failed->data;
  ASSERT_TRUE(host.events().WaitFor("OnConnectionConnected"));
  auto out = host.Call("Logout", "{}", "sending-logout");
  ASSERT_EQ(out.envelopes.size(), 1u);
}

class SendingRestart : public ChildRunsTest {
 protected:
  SendingRestart() : ChildRunsTest("pc-e2e-sending-") {}
  ChildRun Start(const std::string& run, const std::string& name) {
    return StartChild("SendingRestartRun." + name, {{kSendingRunVar, run}, {kSendingBaseVar, base.string()}},
                      base / ("run-" + run + ".out"));
  }
};

TEST_F(SendingRestart, AMessageLeftSendingIsStoredWithoutItsOldPromptAndFailedAtTheNextStart) {
  devnode::AnswerStep unanswered;
  unanswered.never = true;
  node.wss().answers().Script(interaction::ReqIdSendMsg, {unanswered});
  auto first = Start("send", "SendAndExitBeforeTheAnswer");
  ASSERT_GT(first.pid, 0);
  ASSERT_EQ(WaitChild(first), 0) << ReadText(first.out);
  // Left sending, without the old prompt: it was cleared before the copy was stored.
  const auto left = StoredSingleChatMessage(base, kLeftSendingId);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->status, 1);
  EXPECT_EQ(left->localEx.find("prompt"), std::string::npos) << left->localEx;

  auto second = Start("restart", "RestartAndRestore");
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(WaitChild(second), 0) << ReadText(second.out);
  const auto failed = StoredSingleChatMessage(base, kLeftSendingId);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 3);
  EXPECT_EQ(failed->localEx.find("prompt"), std::string::npos) << failed->localEx;
}

}  // namespace
}  // namespace pc::e2e
