// ObjectDownloadLocal as a host calls it, signed in to the development node: the object lands in the
// local object cache under the MD5 name of its reference with a cleaned extension, its head
// decrypted; a cached file is answered without any request; concurrent calls never share a
// temporary file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "avatar_objects.h"
#include "signed_in_suite.h"

namespace pc::avatar_abi {
namespace {

using hostsim::Envelope;
using hostsim::SignedInHost;
using nlohmann::json;
namespace stdfs = std::filesystem;

// Each test calls ObjectDownloadLocal with a JSON reference and compares the answered path with
// the one Expected computes. What a call asked of the node is shown by counters read before and
// after it: part GETs, detail requests and provider list requests. The fixture's tests share one
// static host and store, so they compare differences or use object ids of their own. The
// signed-out test stands outside the fixture with its own host.
stdfs::path ObjectDir(const stdfs::path& base) { return base / "dev" / "app_shared" / "object_res"; }

class ObjectDownloadLocalHost : public hostsim::SignedInSuite<ObjectDownloadLocalHost> {
 public:
  static constexpr const char* kAccount = "acc-objdl";

 protected:
  static Envelope Download(const json& params, const std::string& tId = "t-odl") {
    return host->lib().CallAsync("ObjectDownloadLocal", params.dump().c_str(), host->Ctx(tId).c_str()).only();
  }
  static devnode::ObjectStore& Store() { return host->node().objects(); }
  // Counts the detail requests since the node started, so only the difference between two readings
  // says something about one call.
  static size_t Details() { return Store().Bodies(devnode::ObjectStore::kDetailPath).size(); }
  // The envelope's data is itself JSON text. Parsing throws when it is not, so callers check the
  // code first; an object without a path gives an empty string.
  static std::string PathOf(const Envelope& e) { return json::parse(e.data()).value("path", std::string()); }
  // The extension, dot included, is appended after hashing, so one object asked for with two
  // extensions has two cached files.
  static stdfs::path Expected(const std::string& key, const std::string& ext) {
    return ObjectDir(host->baseDir()) / (utils::Md5(std::string(kProvider) + "\x1f" + key) + ext);
  }
};

TEST_F(ObjectDownloadLocalHost, TheObjectIsFetchedDecryptedAndThenAnsweredFromTheCache) {
  const std::string plain = ObjectBytes("%PDF", 70000, 5);
  const std::string key = SeedObject(Store(), "o-local", plain);
  // The blanks are trimmed and the letters lowered: " .PDF " ends up as ".pdf" in the file name.
  const json params{{"providerId", kProvider}, {"objectKey", key}, {"originObjectExt", " .PDF "}};

  const Envelope first = Download(params);
  ASSERT_EQ(first.code(), 0) << first.text;
  EXPECT_EQ(PathOf(first), Expected(key, ".pdf").string());
  EXPECT_EQ(ReadAll(PathOf(first)), plain);
  EXPECT_EQ(ModeOf(PathOf(first)), 0644u);
  EXPECT_TRUE(TempFilesIn(ObjectDir(host->baseDir())).empty());
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return ObjectGets(Store(), "o-local") == 1; }));

  // Read after the first call, which may itself have needed these requests, so any increase
  // belongs to the second.
  const size_t providerLists = Store().ProviderListRequests();
  const size_t details = Details();
  const Envelope second = Download(params, "t-odl2");
  ASSERT_EQ(second.code(), 0) << second.text;
  EXPECT_EQ(PathOf(second), PathOf(first));
  EXPECT_EQ(ObjectGets(Store(), "o-local"), 1u) << "the cached file is answered without a request";
  EXPECT_EQ(Store().ProviderListRequests(), providerLists);
  EXPECT_EQ(Details(), details);
}

TEST_F(ObjectDownloadLocalHost, AnObjectIdAloneIsCompletedFromItsDetail) {
  const std::string plain = ObjectBytes("data", 3000, 6);
  const std::string key = SeedObject(Store(), "o-byid", plain);
  // Nothing remains of "..." once its dots go, the third has 17 letters and is dropped whole, and
  // "J.P/G" loses its dot and slash to become ".jpg".
  const struct {
    const char* ext;
    std::string suffix;
  } cases[] = {{"", ""}, {"...", ""}, {"abcdefghijklmnopq", ""}, {"J.P/G", ".jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const size_t details = Details();
    const Envelope answer = Download({{"objectId", " o-byid "}, {"originObjectExt", c.ext}});
    ASSERT_EQ(answer.code(), 0) << answer.text;
    EXPECT_EQ(PathOf(answer), Expected(key, c.suffix).string()) << "a long or odd extension is dropped";
    EXPECT_EQ(ReadAll(PathOf(answer)), plain);
    // The first three rounds share one file, yet each still costs a detail request: the cache name
    // needs the provider and key, which an object id alone does not give.
    EXPECT_EQ(Details(), details + 1);
  }
}

TEST_F(ObjectDownloadLocalHost, FailuresAnswerTheirCodeAndLeaveNoTemporaryFile) {
  const std::string unencrypted = SeedPlainWire(Store(), "o-clear", ObjectBytes("x", 3000, 8));
  // This wire decrypts correctly to zero bytes, so it gets past decryption and is refused as a
  // file, with 50126 instead of 50999. The key passed must equal the "o-empty/0" that seeding
  // returns, as the encryption derives from it.
  const std::string empty = SeedPlainWire(Store(), "o-empty", EmptyPlainWire("o-empty/0"));
  // The key-alone case names an object that does exist in the store, so its 50110 comes from the
  // incomplete reference.
  const struct {
    const char* name;
    json params;
    int64_t code;
  } cases[] = {
      {"nothing named", {{"providerId", " "}, {"objectKey", ""}, {"objectId", " "}}, 50110},
      {"an object id the platform does not know", {{"objectId", "o-unknown"}}, 50110},
      {"a key alone, no object id", {{"objectKey", "o-clear/0"}}, 50110},
      {"not in the store", {{"providerId", kProvider}, {"objectKey", "o-missing/0"}}, 50999},
      {"head not encrypted", {{"providerId", kProvider}, {"objectKey", unencrypted}}, 50999},
      {"an empty file", {{"providerId", kProvider}, {"objectKey", empty}}, 50126},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope answer = Download(c.params);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    EXPECT_TRUE(TempFilesIn(ObjectDir(host->baseDir())).empty());
  }
  EXPECT_FALSE(stdfs::exists(Expected("o-clear/0", ""))) << "nothing is left under the final name";
  EXPECT_FALSE(stdfs::exists(Expected("o-empty/0", "")));
}

TEST_F(ObjectDownloadLocalHost, WithoutAnAddressOnceTheProvidersAreLoadedTheAnswerIs50133) {
  Store().SetProviders(json::array());
  const size_t lists = Store().ProviderListRequests();
  const Envelope answer = Download({{"providerId", "p-none"}, {"objectKey", "k/0"}});
  EXPECT_EQ(answer.code(), 50133) << answer.text;
  EXPECT_EQ(answer.strCode(), "err_obj_local");
  // An unknown provider makes the client ask for the list once more, and an empty list ends the
  // call without another try.
  EXPECT_EQ(Store().ProviderListRequests(), lists + 1) << "the providers were loaded once";
}

TEST_F(ObjectDownloadLocalHost, TwoConcurrentCallsForOneObjectBothAnswerTheWholeFile) {
  // A few rounds: how the two transfers interleave differs from one to the next.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "o-twice-" + std::to_string(round);
    const std::string plain = ObjectBytes("both", 200000, 9 + round);
    const std::string key = SeedObject(Store(), id, plain);
    // Both requests reach the node before either is answered.
    Store().ScriptPart(id, 0, {.hold = true});
    const std::string params = json{{"providerId", kProvider}, {"objectKey", key}}.dump();
    // Sized before the threads start, so each writes only its own slot and no lock is needed.
    std::vector<hostsim::CallResult> answers(2);
    std::atomic<size_t> answered{0};
    std::vector<std::thread> calls;
    for (size_t i = 0; i < answers.size(); ++i) {
      // The index is copied because the loop changes it; the rest is captured by reference and
      // outlives the threads, which are joined below.
      calls.emplace_back([&, i] {
        answers[i] = host->lib().CallAsync("ObjectDownloadLocal", params.c_str(),
                                           host->Ctx("t-twice-" + std::to_string(i)).c_str());
        ++answered;
      });
    }
    // Two held requests at once show that the second call starts its own transfer and does not
    // wait for the first.
    const bool bothHeld = Store().WaitHeld(2);
    const size_t answeredWhileHeld = answered.load();
    Store().ReleaseHeld();
    for (auto& t : calls) t.join();
    // Asserted only after the release and the joins: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    ASSERT_TRUE(bothHeld) << "both requests are held at the node at once";
    ASSERT_EQ(answeredWhileHeld, 0u);
    for (const auto& a : answers) {
      ASSERT_EQ(a.envelopes.size(), 1u) << a.returned;
      ASSERT_EQ(a.envelopes[0].code(), 0) << a.envelopes[0].text;
      EXPECT_EQ(PathOf(a.envelopes[0]), Expected(key, "").string());
    }
    // Both calls finish on the same final name, so whichever came last must have left a complete
    // file.
    EXPECT_EQ(ReadAll(Expected(key, "")), plain);
    EXPECT_TRUE(TempFilesIn(ObjectDir(host->baseDir())).empty());
  }
}

// Signed out, an object named only by its id is refused before any detail request.
TEST(ObjectDownloadLocalSignedOut, IsRefusedBeforeAnyDetailRequest) {
  // Signing out the fixture's shared host would take the session away from its other tests.
  SignedInHost host;
  ASSERT_EQ(host.Start(), "");
  ASSERT_EQ(host.SignIn("acc-objdl-out"), "");
  ASSERT_EQ(host.SignOut(), "");
  const size_t details = host.node().objects().Bodies(devnode::ObjectStore::kDetailPath).size();
  const auto answer =
      host.lib().CallAsync("ObjectDownloadLocal", R"({"objectId":"o-any"})", host.Ctx("t-out").c_str()).only();
  EXPECT_EQ(answer.code(), 50102) << answer.text;
  EXPECT_EQ(host.node().objects().Bodies(devnode::ObjectStore::kDetailPath).size(), details);
}

}  // namespace
}  // namespace pc::avatar_abi
