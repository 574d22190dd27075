// UploadAvatar and UploadLatestLog as a host calls them: the answers' shapes, the objects at the
// node, and no archive left in the shared folder once the upload's cleanups are done.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// Runs the two upload calls against a development node with an object store and checks the
// answers, the prepare requests and the stored data. One host is started and signed in for the
// whole suite, inside a temporary folder that is deleted after the host. The tests share that host
// and its object store, so they look at the latest prepare request or compare counts before and
// after a call.
class LogUploadHostCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pending crash folder is the parent of the base folder: keep it private to this test.
    char tmpl[] = "/tmp/pc-logup-abi-XXXXXX";
    // mkdtemp writes the final name into tmpl, so root can only be made afterwards. On failure
    // host stays null, and SetUp reports "no folder" for the tests.
    if (::mkdtemp(tmpl) == nullptr) return;
    root = new stdfs::path(tmpl);
    stdfs::create_directories(*root / "base");
    HostOptions options;
    options.baseDir = *root / "base";
    host = new SignedInHost(options);
    std::string err = host->Start();
    if (err.empty()) err = host->SignIn("acc-logs");
  }
  static void TearDownTestSuite() {
    // The host goes first because its base folder lies inside root, which is removed next.
    delete host;
    host = nullptr;
    if (root) stdfs::remove_all(*root);
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "no folder");
  }
  static Envelope Call(const std::string& op, const json& params) {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-up").c_str()).only();
  }
  // Uses the error_code forms, so a folder that is missing or changes during the walk does not
  // throw. The walk stops at the first error and returns what it has found so far.
  static std::vector<stdfs::path> ZipsUnder(const stdfs::path& dir) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".zip") out.push_back(it->path());
    }
    return out;
  }

  static inline SignedInHost* host = nullptr;
  static inline stdfs::path* root = nullptr;
};

TEST_F(LogUploadHostCalls, TheLatestLogsGoAsOneArchiveObjectAndLeaveNothingBehind) {
  const Envelope answer = Call("UploadLatestLog", json::object());
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const json got = json::parse(answer.data());
  EXPECT_TRUE(got["fileUrl"].get<std::string>().starts_with(host->node().objects().url() + "/")) << got.dump();
  // A log upload answers the same shape as an avatar upload, but with an empty reference.
  EXPECT_EQ(got["avatar"], (json{{"providerId", ""}, {"objectKey", ""}}));
  const json prepare = host->node().objects().Bodies(devnode::ObjectStore::kPreparePath).back();
  const std::string name = prepare["originObjectName"];
  // The object name carries the signed-in account and the platform between its "log_" start and
  // the rest.
  EXPECT_TRUE(name.starts_with("log_") && name.find("_acc-logs_darwin_") != std::string::npos) << name;
  EXPECT_EQ(prepare["contentType"], "application/zip");
  EXPECT_EQ(prepare["parts"].size(), 1u);
  // The archive may outlive the answer for a moment, so the test waits for it to go instead of
  // looking once.
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return ZipsUnder(host->baseDir()).empty(); })) << "archive removed";
}

TEST_F(LogUploadHostCalls, TheAvatarAnswersItsAddressAndReference) {
  EXPECT_EQ(Call("UploadAvatar", {{"path", " "}}).code(), 50110);
  // Taken before the call so that the check below can show that a missing local file is refused
  // without a prepare request.
  const size_t before = host->node().objects().Bodies(devnode::ObjectStore::kPreparePath).size();
  const Envelope missing = Call("UploadAvatar", {{"path", (*root / "none.png").string()}});
  EXPECT_EQ(missing.code(), 50126);
  EXPECT_EQ(missing.strCode(), "err_file_local");
  EXPECT_EQ(host->node().objects().Bodies(devnode::ObjectStore::kPreparePath).size(), before);

  const auto path = *root / "face.png";
  // The unnamed stream is destroyed at the end of this statement, so the 4096 bytes are written
  // and closed before the upload reads the file.
  std::ofstream(path, std::ios::binary) << std::string(4096, 'f');
  const Envelope answer = Call("UploadAvatar", {{"path", path.string()}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const json got = json::parse(answer.data());
  EXPECT_TRUE(got["fileUrl"].get<std::string>().starts_with(host->node().objects().url() + "/")) << got.dump();
  EXPECT_EQ(got["avatar"]["providerId"], devnode::ObjectStore::kProviderId);
  EXPECT_FALSE(got["avatar"]["objectKey"].get<std::string>().empty());
  // The reference in the answer must lead to stored data: part 0 of the named object has to be at
  // the node.
  EXPECT_TRUE(host->node().objects().StoredPart(got["avatar"]["objectId"], 0));
}

}  // namespace
}  // namespace pc::hostsim
