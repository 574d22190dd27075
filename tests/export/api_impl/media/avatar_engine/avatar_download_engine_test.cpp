// Avatar downloads over the real engine against the development node: one download per reference
// with every caller answered in order, failures that reach every waiter alike and leave nothing
// behind, the bounds of a download, local provider files, and the avatar directory's safety.
#include <sys/stat.h>

#include "avatar_engine_fixture.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::avatar_cache::engine_testing {
namespace {

namespace stdfs = std::filesystem;

TEST_F(AvatarEngineTest, OneDownloadPerReferenceAnswersEveryCallerInTheOrderTheyCame) {
  const std::string plain = Jpeg(6000);
  const std::string key = Seed("av-once", plain);
  Store().ScriptPart("av-once", 0, {.hold = true});
  AvatarAnswers answers;
  Call(answers, "a", kStoreProvider, key);
  ASSERT_TRUE(Store().WaitHeld(1));
  Call(answers, "b", kStoreProvider, key);
  Call(answers, "c", " " + std::string(kStoreProvider), key + " ");
  EXPECT_EQ(avatarDownloadWaiters(avatarCacheKey(kStoreProvider, key)), 3u);
  EXPECT_TRUE(answers.All().empty()) << "nobody is answered before the download ends";
  Store().ReleaseHeld();

  ASSERT_TRUE(answers.WaitCount(3));
  const auto all = answers.All();
  ASSERT_EQ(all.size(), 3u);
  const std::string path = (AvatarDirPath() / avatarLocalFileName(avatarCacheKey(kStoreProvider, key))).string();
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].caller, std::string(1, static_cast<char>('a' + i)));
    EXPECT_TRUE(all[i].ok) << all[i].data;
    EXPECT_EQ(all[i].data, path);
  }
  EXPECT_EQ(ReadAll(path), plain);
  EXPECT_EQ(avatar_abi::WaitObjectGets(Store(), "av-once", 1), 1u);
  EXPECT_EQ(avatarDownloadWaiters(avatarCacheKey(kStoreProvider, key)), 0u);
  EXPECT_EQ(lookupAvatarLocalPathByKey(avatarCacheKey(kStoreProvider, key)), path);
}

// Each failure reaches every caller of the reference with the same error, and afterwards neither a
// temporary file nor a remembered path is left. The bounds are lowered here, not waited for.
TEST_F(AvatarEngineTest, AFailedDownloadAnswersEveryWaiterAlikeAndLeavesNothing) {
  const struct {
    const char* id;
    std::string plain;
    devnode::ObjectPartScript script;
    int64_t maxBytes;
    std::chrono::milliseconds timeLimit;
    int32_t code;
  } cases[] = {
      {"av-stalled", Jpeg(5000), {.stall = true}, 0, std::chrono::milliseconds(300), errcode::kNetTransport},
      {"av-oversized", Jpeg(40000), {}, 16 * 1024, std::chrono::milliseconds(0), errcode::kObjLocal},
      {"av-gif", Gif(5000), {}, 0, std::chrono::milliseconds(0), errcode::kFileLocal},
      {"av-refused", Jpeg(5000), {.status = 404}, 0, std::chrono::milliseconds(0), errcode::kCoreUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string key = Seed(c.id, c.plain);
    Store().ScriptPart(c.id, 0, c.script);
    if (c.maxBytes > 0) kAvatarDownloadMaxBytes.store(c.maxBytes);
    std::optional<timer::TimingConstant::Override> limit;
    if (c.timeLimit.count() > 0) limit.emplace(kAvatarDownloadTimeLimit, c.timeLimit);

    HoldNextDownloadAtTheProviders();
    AvatarAnswers answers;
    Call(answers, "first", kStoreProvider, key);
    ASSERT_TRUE(WaitGateHeld());
    Call(answers, "second", kStoreProvider, key);
    EXPECT_EQ(avatarDownloadWaiters(avatarCacheKey(kStoreProvider, key)), 2u);
    ReleaseGate();

    // Well within the transfer's own 30 s stall limit: only the avatar's shortened limit ends a stall.
    ASSERT_TRUE(answers.WaitCount(2, std::chrono::seconds(15)));
    const auto all = answers.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].caller, "first");
    for (const auto& a : all) {
      EXPECT_FALSE(a.ok) << a.data;
      EXPECT_EQ(a.code, c.code) << a.data;
    }
    EXPECT_TRUE(LeftOverTemps().empty());
    EXPECT_FALSE(stdfs::exists(AvatarDirPath() / avatarLocalFileName(avatarCacheKey(kStoreProvider, key))));
    EXPECT_TRUE(Forgotten(kStoreProvider, key));
    kAvatarDownloadMaxBytes.store(10 * 1024 * 1024);
  }
}

TEST_F(AvatarEngineTest, CallsThatNeedNoDownloadAnswerAtOnce) {
  // Without an instance.
  auto noInstance = std::make_shared<core::Core>(nullptr);
  EXPECT_EQ(CallOnce(kStoreProvider, "k/0", noInstance).code, errcode::kCoreNotReady);

  // A blank object key is refused without a line; a blank provider is logged.
  EXPECT_EQ(CallOnce(kStoreProvider, "  ").code, errcode::kArgs);
  EXPECT_FALSE(LoggedWith("GetAvatar reject"));
  EXPECT_EQ(CallOnce("  ", "k/0").code, errcode::kArgs);
  EXPECT_TRUE(LoggedWith("GetAvatar reject"));

  // No token and no address that could be formed without one.
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000a7e1");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = "n-unknown";
  inst->cfg = cfg;
  auto tokenless = std::make_shared<core::Core>(inst);
  EXPECT_EQ(CallOnce(kStoreProvider, "av-none/0", tokenless).code, errcode::kNotLoggedIn);
  EXPECT_TRUE(LoggedWith("GetAvatar skip download noToken"));
  EXPECT_EQ(Store().ProviderListRequests(), 0u);
}

TEST_F(AvatarEngineTest, WithoutAnAddressAfterLoadingTheProvidersTheAnswerIs50133) {
  Store().SetProviders(json::array());
  EXPECT_EQ(CallOnce(kStoreProvider, "av-nowhere/0").code, errcode::kObjLocal);
  EXPECT_TRUE(LoggedWith("avatarDownload warmOk"));
  EXPECT_TRUE(LoggedWith("avatarDownload urlEmpty"));

  ForgetProviders();
  Store().FailProviderList(10500);
  EXPECT_EQ(CallOnce(kStoreProvider, "av-nowhere/0").code, errcode::kObjLocal);
  EXPECT_TRUE(LoggedWith("avatarDownload warmFail"));
}

// A provider whose prefix is a local folder names files, not downloads: an image there is answered
// as it is; anything else is refused and never deleted, also once it was remembered.
TEST_F(AvatarEngineTest, ALocalProviderFileIsAnsweredOnlyWhenItIsAnImageAndNeverDeleted) {
  const stdfs::path local = base_ / "provider-files";
  stdfs::create_directories(local);
  Store().SetProviders(json::array({{{"providerId", "local-p"},
                                     {"priority", 1},
                                     {"enabled", true},
                                     {"endpoints", {{"default", local.string()}}},
                                     {"downloadUrlPrefixes", {{"default", local.string()}}},
                                     {"configVersion", 1}}}));
  std::ofstream(local / "note.txt") << "not a picture";
  std::ofstream(local / "face.jpg", std::ios::binary) << Jpeg(300);

  EXPECT_EQ(CallOnce("local-p", "note.txt").code, errcode::kObjLocal);
  EXPECT_EQ(ReadAll(local / "note.txt"), "not a picture");
  EXPECT_EQ(CallOnce("local-p", "missing.jpg").code, errcode::kObjLocal);

  const AvatarAnswer face = CallOnce("local-p", "face.jpg");
  ASSERT_TRUE(face.ok) << face.data;
  EXPECT_EQ(face.data, (local / "face.jpg").string());
  EXPECT_EQ(lookupAvatarLocalPathByKey(avatarCacheKey("local-p", "face.jpg")), face.data);

  // Remembered, then no longer an image: forgotten, refused, and the user's file stays.
  std::ofstream(local / "face.jpg", std::ios::trunc) << "now a text";
  EXPECT_EQ(CallOnce("local-p", "face.jpg").code, errcode::kObjLocal);
  EXPECT_TRUE(LoggedWith("GetAvatar kvInvalid"));
  EXPECT_EQ(ReadAll(local / "face.jpg"), "now a text");
  EXPECT_TRUE(Forgotten("local-p", "face.jpg"));
}

TEST_F(AvatarEngineTest, TheAvatarDirectoryIsPrivateAndNeverALinkOrATemporaryFolder) {
  const std::string key = Seed("av-dir", Jpeg(3000));

  // No shared app directory: no fallback elsewhere.
  testing_hooks::SetAvatarSharedDirSource([] { return std::string(); });
  const AvatarAnswer noDir = CallOnce(kStoreProvider, key);
  EXPECT_EQ(noDir.code, errcode::kFolderGone) << noDir.data;

  // A link in place of the directory is refused, and nothing is written where it leads.
  const stdfs::path shared = base_ / "linked-shared";
  const stdfs::path elsewhere = base_ / "elsewhere";
  stdfs::create_directories(shared);
  stdfs::create_directories(elsewhere);
  stdfs::create_directory_symlink(elsewhere, shared / "avatar_res");
  testing_hooks::SetAvatarSharedDirSource([shared] { return shared.string(); });
  EXPECT_FALSE(CallOnce(kStoreProvider, key).ok);
  EXPECT_TRUE(stdfs::is_empty(elsewhere));

  // The real place is made private.
  testing_hooks::SetAvatarSharedDirSource(nullptr);
  const AvatarAnswer ok = CallOnce(kStoreProvider, key);
  ASSERT_TRUE(ok.ok) << ok.data;
  struct stat st {};
  ASSERT_EQ(::stat(AvatarDirPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace pc::api_impl::avatar_cache::engine_testing
