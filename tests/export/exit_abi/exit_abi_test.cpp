// Host processes that end normally while signed in, with pushes arriving and sends waiting for
// their answers: the library's exit handler stops the engines, and nothing an engine thread still
// reads may be destroyed before it does. Each exit is a child process of this test program (one
// `ExitRun` case) signed in to the development node that runs here and keeps pushing to it; the
// `ExitRun` case does nothing when run on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "e2e_support.h"
#include "exit_registrations.h"
#include "internal/interaction/ws_envelope.h"
#include "signed_in_host.h"
#include "tools/devnode/dev_node.h"
#include "tools/jsonx/jsonx.h"

namespace pc::exit_abi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRunVar = "PC_EXIT_RUN";
constexpr const char* kBaseVar = "PC_EXIT_BASE";
constexpr const char* kPlatformVar = "PC_EXIT_PLATFORM";
constexpr const char* kMessagingVar = "PC_EXIT_MESSAGING";
constexpr const char* kWssVar = "PC_EXIT_WSS";
constexpr int kExits = 50;
constexpr int kAtOnce = 10;
const std::vector<std::string> kPeers = {"peer-x1", "peer-x2", "peer-x3"};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// ---- one exit, in its own process ------------------------------------------------------------

TEST(ExitRun, SignInThenExitWhileMessagesMove) {
  if (Env(kRunVar).empty()) GTEST_SKIP() << "runs as a child of the exit test";
  const int run = std::atoi(Env(kRunVar).c_str());
  hostsim::HostOptions options;
  options.baseDir = Env(kBaseVar);
  options.externalNode = hostsim::NodeAddresses{Env(kPlatformVar), Env(kMessagingVar), Env(kWssVar)};
  // Kept to the process's end, signed in: the library may still deliver events to its sink.
  static auto* host = new hostsim::SignedInHost(options);
  ASSERT_EQ(host->Start(), "");
  ASSERT_EQ(host->SignIn("acc-exit"), "");

  int sent = 0;
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i, ++sent) {
      const nlohmann::json msg{{"nodeId", "n1"},    {"convId", kPeers[static_cast<size_t>(sent) % kPeers.size()]},
                               {"convType", 100},   {"spaceId", "main"},
                               {"elemType", 1},     {"textElem", {{"text", "leaving soon " + std::to_string(sent)}}}};
      const auto r = host->lib().CallAsync("MsgSend", msg.dump().c_str(), host->Ctx("t-exit-send").c_str());
      ASSERT_EQ(r.envelopes.size(), 1u) << r.returned;
    }
  };
  send(3);
  // Each run leaves at another point of the stream.
  const size_t received = 2 + static_cast<size_t>(run * 7 % 23);
  ASSERT_TRUE(host->WaitForEvent("OnMessageReceived", received));
  send(4);

  // Whatever the engine threads built so far outlives their stop at exit.
  const auto late = LateLibraryRegistrations(hostsim::DefaultLibraryPath());
  EXPECT_TRUE(late.empty()) << "statics and handlers the exit would tear down before the engines stop:\n"
                            << [&] {
                                 std::string all;
                                 for (const auto& l : late) all += "  " + l + "\n";
                                 return all;
                               }();
  // The process now ends normally: sends wait for their answers and pushes keep coming.
}

// ---- the test that runs them -------------------------------------------------------------------

class ExitWhileBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node.Start(&err)) << err;
    // Every child signs in anew; any of their tokens opens the long connection.
    node.RequireWssToken(false);
    for (const auto& peer : kPeers) {
      vymodel::ConvVO vo;
      vo.spaceId = "main";
      vo.convType = 100;
      vo.convId = peer;
      vo.showName = "name of " + peer;
      node.messaging().details().Set(vo, devnode::DetailAnswer{});
    }
    // Sends are answered a little late, so some still wait for their answer when a child exits.
    node.wss().answers().Script(interaction::ReqIdSendMsg,
                                std::vector<devnode::AnswerStep>(kExits * 20, devnode::AnswerStep::After(40ms)));
    root = fs::temp_directory_path() / ("pc-exit-abi-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    stopPushing.store(true);
    if (pusher.joinable()) pusher.join();
    node.Stop();
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root, ignored);
  }

  // Pushes a few messages to every open connection, again and again, until told to stop.
  void StartPushing() {
    pusher = std::thread([this] {
      int round = 0;
      while (!stopPushing.load()) {
        for (uint64_t conn : node.wss().OpenConnections()) {
          devnode::PushPlan push;
          push.store = false;
          for (const auto& peer : kPeers) {
            devnode::MsgPlan m;
            m.convId = peer;
            m.sendID = peer;
            m.recvID = "acc-login";
            m.content = jsonx::Raw{nlohmann::json{{"text", "busy " + std::to_string(round)}}.dump()};
            push.msgs.push_back(m);
          }
          (void)node.wss().Push(push, conn);
        }
        ++round;
        std::this_thread::sleep_for(25ms);
      }
    });
  }

  e2e::ChildRun StartRun(int run) {
    const fs::path base = root / ("run-" + std::to_string(run));
    fs::create_directories(base);
    return e2e::StartChild("ExitRun.*",
                           {{kRunVar, std::to_string(run)},
                            {kBaseVar, base.string()},
                            {kPlatformVar, node.platform().url()},
                            {kMessagingVar, node.messaging().url()},
                            {kWssVar, node.wss().url()}},
                           root / ("run-" + std::to_string(run) + ".out"));
  }

  devnode::DevNode node;
  fs::path root;
  std::thread pusher;
  std::atomic<bool> stopPushing{false};
};

TEST_F(ExitWhileBusy, FiftyNormalExitsWithPushesAndSendsInFlightEndCleanly) {
  StartPushing();
  for (int first = 0; first < kExits; first += kAtOnce) {
    std::vector<e2e::ChildRun> runs;
    for (int run = first; run < first + kAtOnce && run < kExits; ++run) runs.push_back(StartRun(run));
    for (size_t i = 0; i < runs.size(); ++i) {
      const int status = e2e::WaitChild(runs[i]);
      const std::string out = e2e::ReadText(runs[i].out);
      EXPECT_EQ(status, 0) << "run " << first + static_cast<int>(i) << ":\n" << out;
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
      EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
    if (HasFailure()) break;  // one failing wave says enough; the rest would only repeat it
  }
}

}  // namespace
}  // namespace pc::exit_abi
