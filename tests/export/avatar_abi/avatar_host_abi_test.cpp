// GetAvatar and GetLocalAvatarSync as a host calls them, signed in to the development node: the
// first call downloads, decrypts, checks and renames the file into the avatar directory; later calls
// are answered from memory; refused downloads leave nothing behind and are forgotten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "avatar_objects.h"
#include "signed_in_suite.h"

namespace pc::avatar_abi {
namespace {

using hostsim::Envelope;
using hostsim::SignedInHost;
using nlohmann::json;
namespace stdfs = std::filesystem;

// Tests seed an encrypted object in the node's store, ask for it through the loaded library and
// compare the answer with the path AvatarPath computes. They then check three other places: the
// file on disk, the log text and the store's journal of GETs. GetLocalAvatarSync serves as the
// probe for what the library still remembers after a success or a refusal. The fixture's static
// helpers all work on one static host, so each test uses object ids of its own and its GET counts
// start at zero.
class AvatarHostCalls : public hostsim::SignedInSuite<AvatarHostCalls> {
 public:
  static constexpr const char* kAccount = "acc-avatar";

 protected:
  static Envelope GetAvatar(const std::string& provider, const std::string& key, const std::string& tId = "t-av") {
    const std::string params = json{{"providerId", provider}, {"objectKey", key}}.dump();
    return host->lib().CallAsync("GetAvatar", params.c_str(), host->Ctx(tId).c_str()).only();
  }
  // Answers the raw returned text, which is a JSON string: a known path arrives quoted and
  // escaped, an unknown one as two quote characters. Expected values therefore go through
  // json(...).dump().
  static std::string LocalAvatar(const std::string& provider, const std::string& key) {
    const std::string params = json{{"providerId", provider}, {"objectKey", key}}.dump();
    return host->lib().CallSync("GetLocalAvatarSync", params.c_str(), host->Ctx("t-local").c_str());
  }
  static devnode::ObjectStore& Store() { return host->node().objects(); }
  // Polls, so a line that reaches the log shortly after the answer still counts.
  static bool LogHas(const std::string& text) {
    return SignedInHost::WaitUntil([&] { return host->LogText().find(text) != std::string::npos; });
  }
};

TEST_F(AvatarHostCalls, TheFirstCallDownloadsTheImageAndLaterCallsAreAnsweredFromMemory) {
  const std::string plain = Jpeg(5000);
  const std::string key = SeedObject(Store(), "av-first", plain);
  const stdfs::path expected = AvatarPath(host->baseDir(), kProvider, key);

  const Envelope first = GetAvatar(kProvider, key);
  ASSERT_EQ(first.code(), 0) << first.text;
  EXPECT_EQ(first.data(), expected.string());
  EXPECT_EQ(ReadAll(expected), plain) << "the head decrypted, the rest as it came";
  EXPECT_EQ(ModeOf(AvatarDir(host->baseDir())), 0700u);
  EXPECT_TRUE(TempFilesIn(AvatarDir(host->baseDir())).empty());
  EXPECT_TRUE(LogHas("avatarDownload wire")) << "the download went through the provider's prefix";
  EXPECT_TRUE(LogHas("avatarDownload decrypted"));
  // The journal entry may come after the answer, so the count has to settle at 1 here; otherwise
  // the check after the second call could not tell a late entry from a new GET.
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return ObjectGets(Store(), "av-first") == 1; }));

  // The same reference, its provider id with blanks around it: the same file, from memory.
  const Envelope second = GetAvatar(" " + std::string(kProvider) + " ", key, "t-av2");
  ASSERT_EQ(second.code(), 0) << second.text;
  EXPECT_EQ(second.data(), expected.string());
  EXPECT_TRUE(LogHas("GetAvatar kvHit"));
  EXPECT_EQ(ObjectGets(Store(), "av-first"), 1u);
  EXPECT_EQ(LocalAvatar(kProvider, key), json(expected.string()).dump());
}

TEST_F(AvatarHostCalls, OnlyJpegAndPngFilesAreKept) {
  // All three objects are seeded with a properly encrypted head, so a refusal here comes from the
  // plain bytes and not from decryption. The tiny GIF is 40 bytes, 6 of signature and 34
  // generated.
  const struct {
    const char* id;
    std::string plain;
    int64_t code;
  } cases[] = {{"av-png", Png(3000), 0}, {"av-gif", Gif(3000), 50126}, {"av-tiny-gif", Gif(40), 50126}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string key = SeedObject(Store(), c.id, c.plain);
    const Envelope answer = GetAvatar(kProvider, key);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    const stdfs::path path = AvatarPath(host->baseDir(), kProvider, key);
    if (c.code == 0) {
      EXPECT_EQ(ReadAll(path), c.plain);
      EXPECT_EQ(LocalAvatar(kProvider, key), json(path.string()).dump());
    } else {
      EXPECT_EQ(answer.strCode(), "err_file_local");
      EXPECT_FALSE(stdfs::exists(path));
      EXPECT_EQ(LocalAvatar(kProvider, key), "\"\"") << "the key is forgotten";
    }
    EXPECT_TRUE(TempFilesIn(AvatarDir(host->baseDir())).empty());
  }
}

TEST_F(AvatarHostCalls, RefusedDownloadsAreForgottenAndLeaveNoTemporaryFile) {
  const std::string unencrypted = SeedPlainWire(Store(), "av-clear", Jpeg(3000));
  // The first two references are complete and fail during the download; the last two are refused
  // for their parameters, where blanks alone count as empty.
  const struct {
    const char* name;
    std::string provider, key;
    int64_t code;  // the download's own errors reach the host as unknown errors
  } cases[] = {
      {"not in the store", kProvider, "av-missing/0", 50999},
      {"head not encrypted", kProvider, unencrypted, 50999},
      {"blank object key", kProvider, "  ", 50110},
      {"blank provider", " ", "av-missing/0", 50110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope answer = GetAvatar(c.provider, c.key);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    EXPECT_EQ(LocalAvatar(c.provider, c.key), "\"\"");
    EXPECT_TRUE(TempFilesIn(AvatarDir(host->baseDir())).empty());
  }
  // Both download failures answer 50999, so only the log tells a refused fetch from a failed
  // decryption.
  EXPECT_TRUE(LogHas("fileDownload refused"));
  EXPECT_TRUE(LogHas("avatarDownload decryptFail"));
  EXPECT_TRUE(LogHas("GetAvatar reject")) << "a blank provider is logged, a blank key is not";
}

TEST_F(AvatarHostCalls, ARememberedFileThatIsNoLongerAnImageIsDeletedAndFetchedAgain) {
  const std::string plain = Jpeg(2000, 7);
  const std::string key = SeedObject(Store(), "av-spoilt", plain);
  const Envelope first = GetAvatar(kProvider, key);
  ASSERT_EQ(first.code(), 0) << first.text;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next call looks at the file.
  std::ofstream(first.data(), std::ios::binary | std::ios::trunc) << "just some text";
  // Known and present: the synchronous call answers it without looking inside.
  EXPECT_EQ(LocalAvatar(kProvider, key), json(first.data()).dump());

  const Envelope again = GetAvatar(kProvider, key, "t-again");
  ASSERT_EQ(again.code(), 0) << again.text;
  // The name depends on provider and key alone, so the new download lands on the same path.
  EXPECT_EQ(again.data(), first.data());
  EXPECT_EQ(ReadAll(again.data()), plain);
  EXPECT_TRUE(LogHas("GetAvatar kvInvalid"));
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return ObjectGets(Store(), "av-spoilt") == 2; }));
}

}  // namespace
}  // namespace pc::avatar_abi
