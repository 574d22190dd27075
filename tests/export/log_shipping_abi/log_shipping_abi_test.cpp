// A host's error lines shipped by the loaded library of a development build: node search on the
// development configuration's own address hands out the credential and names the development
// node's log store, which is reached over TLS verified against the development server CA, and the
// store's sink accepts the signed batches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using namespace std::chrono_literals;

// One host per process (ctest runs each test on its own), started without a sign-in: start-up
// alone starts the shipping.
class LogShippingThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostOptions o;
    o.seededNodeId = "";
    startError = new std::string();
    host = SignedInHost::StartOnFixedPort(o, startError).release();
  }
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
    delete startError;
    startError = nullptr;
  }
  void SetUp() override { ASSERT_EQ(*startError, "") << "port " << kNodeSearchPort; }

  static SignedInHost* host;
  static std::string* startError;
};
SignedInHost* LogShippingThroughTheLibrary::host = nullptr;
std::string* LogShippingThroughTheLibrary::startError = nullptr;

TEST_F(LogShippingThroughTheLibrary, AHostsErrorLinesReachTheDevelopmentLogStore) {
  const std::string line = nlohmann::json{{"level", 2},
                                          {"module", "host-test"},
                                          {"msg", "shipped through the loaded library"},
                                          {"tId", "t-log"}}
                               .dump();
  EXPECT_EQ(host->lib().CallText("Log", line.c_str(), "t-log"), "");

  devnode::LogStore& store = *host->node().log_stores().front();
  const auto shipped = [&] {
    for (const auto& record : store.AcceptedRecords()) {
      if (record.Get("msg") == "shipped through the loaded library") return true;
    }
    return false;
  };
  // A safety net for a broken run, not a timing: the batch leaves about two seconds after the line.
  ASSERT_TRUE(SignedInHost::WaitUntil(shipped, 60s)) << "batches at the sink: " << store.Batches().size();
  for (const auto& batch : store.Batches()) {
    EXPECT_TRUE(batch.accepted) << batch.refusal;
    EXPECT_EQ(batch.accessKeyId, devnode::kDevLogAccessKeyId);
  }
  bool seen = false;
  for (const auto& request : host->node().discovery().log().Snapshot()) {
    seen = seen || request.path == "/client-log-sts";
  }
  EXPECT_TRUE(seen) << "the credential came from the node search";
}

}  // namespace
}  // namespace pc::hostsim
