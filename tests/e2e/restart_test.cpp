// A host that exits while signed in and starts again in the same base directory: the second start
// restores the session from the store, connects with the stored token without a new sign-in, and
// receives a pushed message.
//
// The library keeps process-wide state (its loaded image, the active core, the store's lock) that
// only a new process starts afresh, and a host's restart is a new process. So each run is a child
// process of this test program running one of the `RestartRun` cases, while the development node
// stays in this process across both runs and drives the push. The `RestartRun` cases do nothing
// when run on their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "child_runs_test.h"
#include "e2e_support.h"
#include "host_run.h"
#include "node_setup.h"
#include "tools/devnode/dev_node.h"
#include "tools/jsonx/jsonx.h"

namespace pc::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunVar = "PC_E2E_RUN";
constexpr const char* kBaseVar = "PC_E2E_BASE";
constexpr const char* kPushedText = "pushed while the host was away";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// ---- the two runs, each in its own process --------------------------------------------------

TEST(RestartRun, SignInAndExitWithoutLogout) {
  if (Env(kRunVar) != "signin") GTEST_SKIP() << "runs as a child of the restart test";
  // Kept to the process's end: the library may still deliver an event to the listener's sink.
  static HostRun* kept = new HostRun(Env(kBaseVar));
  HostRun& host = *kept;
  ASSERT_EQ(host.StartAndSignIn("task-first"), "");
  // The process ends here, signed in, as a host application that is closed: a normal exit, which
  // the library meets by stopping its engine before the process-wide state is torn down.
}

TEST(RestartRun, RestoreAndReceiveAPush) {
  if (Env(kRunVar) != "restore") GTEST_SKIP() << "runs as a child of the restart test";
  // Kept to the process's end: the library may still deliver an event to the listener's sink.
  static HostRun* kept = new HostRun(Env(kBaseVar));
  HostRun& host = *kept;
  ASSERT_EQ(host.InitAppCfg(), "");
  const auto sdk = host.InitSdk(0);
  ASSERT_EQ(sdk.value("ok", false), true) << sdk.dump();
  host.SetListener();
  EXPECT_EQ(host.lib().CallSync("AccountIsLoginSync", "", host.Ctx("restored").c_str()), "true");
  ASSERT_TRUE(host.events().WaitFor("OnConnectionConnected"));
  const auto received = host.events().WaitFor("OnMessageReceived", [](const Event& e) {
    return e.data.find(kPushedText) != std::string::npos;
  });
  EXPECT_TRUE(received) << "the pushed message did not reach the host";
  auto out = host.Call("Logout", "{}", "restored-logout");
  ASSERT_EQ(out.envelopes.size(), 1u);
  EXPECT_EQ(out.only().data(), R"({"ok":true})");
}

// ---- the test that runs them ----------------------------------------------------------------

class Restart : public ChildRunsTest {
 protected:
  Restart() : ChildRunsTest("pc-e2e-restart-") {}

  // Runs one case in a child process; its output is shown when it fails.
  ChildRun Start(const std::string& run) {
    const std::string name = run == "signin" ? "SignInAndExitWithoutLogout" : "RestoreAndReceiveAPush";
    return StartChild("RestartRun." + name, {{kRunVar, run}, {kBaseVar, base.string()}}, base / ("run-" + run + ".out"));
  }
  void ExpectExitedCleanly(const ChildRun& child, int status) {
    EXPECT_EQ(status, 0) << ReadText(child.out);
  }
};

TEST_F(Restart, ASecondRunRestoresTheSessionAndReceivesAPush) {
  // The first run signs in and exits while signed in.
  auto first = Start("signin");
  ASSERT_GT(first.pid, 0);
  ExpectExitedCleanly(first, WaitChild(first));
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(node.auth().LoginRequests().size(), 1u);
  const std::string token = node.auth().AccessToken();
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
  ASSERT_TRUE(node.wss().log().WaitForEnd(node.wss().log().Handshakes()[0].conn).has_value());

  // The second run connects with the stored token, without a sign-in, and gets a push.
  auto second = Start("restore");
  ASSERT_GT(second.pid, 0);
  const bool dialled = node.wss().log().WaitForEvents(devnode::WssEvent::Upgraded, 2);
  if (dialled) {
    const auto handshakes = node.wss().log().Handshakes();
    EXPECT_NE(HandshakeText(handshakes.back().request).find(token), std::string::npos);
    devnode::PushPlan push;
    devnode::MsgPlan msg;
    msg.convId = DemoScenario().peerId;
    msg.sendID = DemoScenario().peerId;
    msg.recvID = DemoScenario().accountId;
    msg.content = jsonx::Raw{nlohmann::json{{"text", kPushedText}}.dump()};
    push.msgs.push_back(msg);
    EXPECT_TRUE(node.wss().Push(push));
  }
  ExpectExitedCleanly(second, WaitChild(second));
  EXPECT_TRUE(dialled) << "the second run never connected";
  EXPECT_EQ(node.auth().LoginRequests().size(), 1u) << "the second run signed in again";
}

}  // namespace
}  // namespace pc::e2e
