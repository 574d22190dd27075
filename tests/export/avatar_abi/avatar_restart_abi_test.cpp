// An avatar fetched by one host process is known to the next one: each process is a child run of
// this test program (one `AvatarRun` case) against the development node that runs here. Neither
// child signs in: an object key that is an address of the node is fetched without a session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "avatar_objects.h"
#include "e2e_support.h"
#include "signed_in_host.h"
#include "tools/devnode/dev_node.h"

namespace pc::avatar_abi {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kPhaseVar = "PC_AVATAR_PHASE";
constexpr const char* kBaseVar = "PC_AVATAR_BASE";
constexpr const char* kKeyVar = "PC_AVATAR_KEY";
constexpr const char* kPlatformVar = "PC_AVATAR_PLATFORM";
constexpr const char* kMessagingVar = "PC_AVATAR_MESSAGING";
constexpr const char* kWssVar = "PC_AVATAR_WSS";

std::string AvatarEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// ---- one host process ------------------------------------------------------------------------

TEST(AvatarRun, OneHostProcess) {
  const std::string phase = AvatarEnv(kPhaseVar);
  if (phase.empty()) GTEST_SKIP() << "runs as a child of the restart test";
  hostsim::HostOptions options;
  options.baseDir = AvatarEnv(kBaseVar);
  options.externalNode =
      hostsim::NodeAddresses{AvatarEnv(kPlatformVar), AvatarEnv(kMessagingVar), AvatarEnv(kWssVar)};
  // Kept to the process's end: the library may still deliver events to its sink.
  static auto* host = new hostsim::SignedInHost(options);
  ASSERT_EQ(host->Start(), "");
  const std::string key = AvatarEnv(kKeyVar);
  const std::string expected = AvatarPath(options.baseDir, kProvider, key).string();
  const std::string params = json{{"providerId", kProvider}, {"objectKey", key}}.dump();

  if (phase == "restart") {
    EXPECT_EQ(host->lib().CallSync("GetLocalAvatarSync", params.c_str(), host->Ctx("t-local").c_str()),
              json(expected).dump());
  }
  const auto answer = host->lib().CallAsync("GetAvatar", params.c_str(), host->Ctx("t-av").c_str()).only();
  ASSERT_EQ(answer.code(), 0) << answer.text;
  EXPECT_EQ(answer.data(), expected);
}

// ---- the test that runs them -------------------------------------------------------------------

TEST(AvatarRestart, TheNextProcessKnowsThePathAndFetchesNothing) {
  devnode::DevNode node;
  std::string err;
  ASSERT_TRUE(node.Start(&err)) << err;
  const stdfs::path root = stdfs::temp_directory_path() / ("pc-avatar-abi-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root / "base");
  // The key is the object's own address: its head is encrypted under that key.
  const std::string key = node.objects().url() + "/p/av-restart/0";
  const std::string plain = Jpeg(4000, 11);
  SeedObject(node.objects(), "av-restart", plain, key);

  for (const std::string phase : {"download", "restart"}) {
    SCOPED_TRACE(phase);
    const auto run = e2e::StartChild("AvatarRun.*",
                                     {{kPhaseVar, phase},
                                      {kBaseVar, (root / "base").string()},
                                      {kKeyVar, key},
                                      {kPlatformVar, node.platform().url()},
                                      {kMessagingVar, node.messaging().url()},
                                      {kWssVar, node.wss().url()}},
                                     root / (phase + ".out"));
    const int status = e2e::WaitChild(run);
    const std::string out = e2e::ReadText(root / (phase + ".out"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // The node journals a GET once its answer is written.
    EXPECT_TRUE(hostsim::SignedInHost::WaitUntil([&] { return ObjectGets(node.objects(), "av-restart") >= 1; }));
    EXPECT_EQ(ObjectGets(node.objects(), "av-restart"), 1u) << "one download for both processes";
  }
  EXPECT_EQ(ReadAll(AvatarPath(root / "base", kProvider, key)), plain);
  node.Stop();
  if (!HasFailure()) stdfs::remove_all(root);
}

}  // namespace
}  // namespace pc::avatar_abi
