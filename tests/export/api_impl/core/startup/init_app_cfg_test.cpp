/*
 * Runs InitAppCfg through refused settings, complete starts, repeats, moves to another base
 * directory and damaged stores. A start sets the environment, opens the key-value store below the
 * base directory and then fills the snapshot from which the build identifier is formed.
 * Environment, store and snapshot belong to the process and carry over from test to test. The
 * tests that start up therefore use fresh directories, and where the starting state matters they
 * close the store or compare with a value read beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/platform/header_set.h"
#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "compat/secure/credential_key.h"
#include "compat/session/logined_list.h"
#include "export/api_impl/core/startup/init_app_cfg.h"
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "export/api_impl/core/startup/snapshot/build_id.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"
#include "startup_fixture.h"
#include "store_lock_holder.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

namespace fs = std::filesystem;
using testing::MakeTempDir;
using testing::ValidCfg;

TEST(InitAppCfgChecks, RefusesBeforeChangingAnything) {
  const std::string before = platform::GetBaseDir();
  auto base = MakeTempDir("checks");
  auto cwd = MakeTempDir("cwd");
  const fs::path savedCwd = fs::current_path();
  // An empty working directory makes a mistake visible: if "data/base" or "." were accepted, the
  // folders would turn up here.
  fs::current_path(cwd);
  // Each case spoils one field of a valid configuration, so the error can be traced to it. The
  // blank before an absolute path is not trimmed away; such a path counts as relative.
  struct Case {
    const char* name;
    std::string baseDir, machId;
    const char* error;
  } cases[] = {
      {"blank baseDir", "  \t", "m", "baseDir empty"},
      {"relative baseDir", "data/base", "m", "baseDir not absolute"},
      {"dot baseDir", ".", "m", "baseDir not absolute"},
      {"blank before an absolute baseDir", " " + base.string(), "m", "baseDir not absolute"},
      {"empty machId", base.string(), "", "machId empty"},
      {"blank machId", base.string(), " ", "machId empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppCfg cfg = ValidCfg(base);
    cfg.baseDir = c.baseDir;
    cfg.machId = c.machId;
    EXPECT_EQ(errs::Text(InitAppCfg(&cfg)), c.error);
    EXPECT_EQ(platform::GetBaseDir(), before);  // the environment is untouched
  }
  EXPECT_EQ(errs::Text(InitAppCfg(nullptr)), "app cfg nil");
  EXPECT_FALSE(fs::exists(base / "dev"));
  // Restored before the last check, so that later tests do not run inside the temporary folder.
  fs::current_path(savedCwd);
  EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is made under the working directory";
}

TEST(InitAppCfg, SetsUpEnvironmentStoreIdentityAndMeta) {
  auto base = MakeTempDir("full");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);

  EXPECT_TRUE(platform::IsAppEnvInitialized());
  EXPECT_EQ(platform::GetAppSharedDir(), (base / "dev" / "app_shared").string());
  EXPECT_TRUE(fs::is_directory(base / "dev" / "app_shared" / "_kvst_" / "kvst"));
  auto store = kvstore::Current();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->path(), (base / "dev" / "app_shared" / "_kvst_" / "kvst").string());
  // The prefix comes from the "dev" environment; the directory change test writes its raw key in
  // this same form.
  EXPECT_EQ(kv::WrapKey("", "k"), "_dev_k");  // the key layer follows the environment

  // The cast gives null for any other kind of provider, so this also checks which kind was
  // installed.
  auto key = std::dynamic_pointer_cast<secure::FileCredentialKeyProvider>(secure::KeyProvider());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(fs::path(key->path()).parent_path(), base / "dev" / "app_shared");

  auto snap = ReadAppCfgSnapshot();
  EXPECT_EQ(snap.machPlat, "macOS");
  EXPECT_EQ(snap.machLocale, "zh_CN");
  EXPECT_EQ(snap.appVer, "1.2.3");
  EXPECT_EQ(getProcessAppBuildNum(), "77");
  // The full version is the build identifier, a dash and the app's build number, here 77.
  EXPECT_EQ(GetFullSdkVersion(), std::string(kBuildIdentifier) + "-77");

  auto fixed = platform::GetFixedClientHeaders();
  EXPECT_EQ(fixed.Pid, "4");
  EXPECT_EQ(fixed.Sdk, "3.8.0");
  EXPECT_EQ(fixed.Did, "dev-1");
  EXPECT_EQ(fixed.Apv, "1.2.3");
  EXPECT_EQ(fixed.Pdi, "prd");

  EXPECT_EQ(platform::GetAppNetStatus(), 1);
  auto meta = biz::CurrentAppMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->CoreVersion, kBuildIdentifier);
  EXPECT_EQ(meta->SdkVersion, std::string(kBuildIdentifier) + "-77");
  // The numeric network status 1 appears as text in the log meta.
  EXPECT_EQ(meta->NetStatus, "1");
  EXPECT_EQ(meta->DeviceId, "dev-1");
}

TEST(InitAppCfg, WithoutStoredLanguageTheMachineLocaleIsCurrent) {
  auto base = MakeTempDir("locale");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  // Makes sure that no language is stored, as a stored one would hide the fallback. The locale
  // zh_CN then becomes zh-CN, in the current language and in the Lng header.
  ASSERT_EQ(ReadLanguageTypeFromEnckv(), "");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "zh-CN");
  platform::Header h;
  platform::ApplyClientHeaders(&h, "t", "");
  EXPECT_EQ(h.Get("Lng"), "zh-CN");
  EXPECT_EQ(h.Get("Pid"), "4");
}

TEST(InitAppCfg, RepeatedStartUpKeepsTheOpenStoreAndItsData) {
  auto base = MakeTempDir("repeat");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  auto first = kvstore::Current();
  ASSERT_EQ(kv::PutBytes("", "keep_me", std::string_view("v")), nullptr);

  // Changes a setting, so the repeat is not identical, yet the store must stay the same open
  // object rather than be closed and opened again.
  cfg.logLevel = 6;
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_EQ(kvstore::Current(), first);
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(kv::GetBytes("", "keep_me").value_or(""), "v");
}

TEST(InitAppCfg, AnotherBaseDirectoryMovesTheStore) {
  auto a = MakeTempDir("movea"), b = MakeTempDir("moveb");
  AppCfg cfg = ValidCfg(a);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  // Kept so that the old store can still be asked whether it is open after another has become
  // current.
  auto first = kvstore::Current();
  cfg.baseDir = b.string();
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_FALSE(first->IsOpen());  // released, so its folder is free again
  EXPECT_EQ(kvstore::Current()->path(), (b / "dev" / "app_shared" / "_kvst_" / "kvst").string());
}

TEST(InitAppCfg, AFailedDirectoryChangeLeavesTheOldStoreWorkingAndASuccessfulOneReloadsTheSwitches) {
  auto a = MakeTempDir("changea"), b = MakeTempDir("changeb");
  const fs::path bKvDir = b / "dev" / "app_shared" / "_kvst_";
  {  // the other directory's store holds a language of its own
    // Filled directly and closed again, so that the later start finds it unlocked. The key is
    // written with its _dev_ prefix because this bypasses the layer that adds it.
    auto other = kvstore::OpenSharedKvStore(bKvDir.string());
    ASSERT_TRUE(other) << errs::Text(other.error());
    ASSERT_EQ((*other)->Put("_dev_language_type", "en_US"), nullptr);
    (*other)->Close();
  }
  AppCfg cfg = ValidCfg(a);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  // These differ from what the other store holds, so each later read shows which of the two
  // answered.
  ASSERT_EQ(SetLanguageTypeStatic("zh_CN"), nullptr);
  ASSERT_EQ(SetSysNtfOpenStatic("on"), nullptr);
  auto working = kvstore::Current();
  auto key = secure::KeyProvider();

  {
    // Stands in for another process that has the target store open. The lock lasts until the end
    // of this block, so the first attempt to move fails and the one after the block succeeds.
    test_support::StoreLockHolder otherProcess(bKvDir / "kvst");
    ASSERT_TRUE(otherProcess.held());
    cfg.baseDir = b.string();
    auto err = InitAppCfg(&cfg);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(errs::Text(err).find("LOCK"), std::string::npos) << errs::Text(err);

    // Everything still points at the old directory, and its store answers.
    EXPECT_EQ(platform::GetBaseDir(), a.string());
    EXPECT_EQ(kvstore::Current(), working);
    EXPECT_TRUE(working->IsOpen());
    EXPECT_EQ(secure::KeyProvider(), key);
    // A write and a read back prove that the old store still works, which an open handle alone
    // would not.
    EXPECT_EQ(SetSysNtfOpenStatic("off"), nullptr);
    EXPECT_EQ(ReadSysNtfOpenFromEnckv(), "off");
    EXPECT_EQ(ReadLanguageTypeFromEnckv(), "zh_CN");
  }

  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_EQ(platform::GetBaseDir(), b.string());
  EXPECT_FALSE(working->IsOpen());
  // The language now comes from the second store, where en_US was put at the start. That store has
  // no notification switch, so the "off" written to the first one must not show up.
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "en_US");
  EXPECT_EQ(i18n::GetCurrentLanguage(), "en-US");
  EXPECT_EQ(ReadSysNtfOpenFromEnckv(), "") << "the old store's switch must not answer for the new one";
}

TEST(InitAppCfg, ACorruptedTableIsMendedAndSignInsAreRememberedAgain) {
  auto base = MakeTempDir("corrupt");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  ASSERT_EQ(kv::PutBytes("", "before", std::string_view("v")), nullptr);
  kvstore::CloseCurrent();  // as at the end of the process
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);  // the next start writes the log into a table file
  kvstore::CloseCurrent();

  const fs::path folder = base / "dev" / "app_shared" / "_kvst_" / "kvst";
  int tables = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".ldb") continue;
    // The junk is 4096 bytes longer than the file it replaces, so nothing of the old table
    // remains, neither its contents nor its length.
    const std::string junk(fs::file_size(e.path()) + 4096, '\x5a');
    std::ofstream(e.path(), std::ios::trunc | std::ios::binary) << junk;
    ++tables;
  }
  // Without a table file nothing would have been damaged, and the checks below would pass without
  // testing the repair.
  ASSERT_GT(tables, 0);

  auto err = InitAppCfg(&cfg);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  EXPECT_EQ(kvstore::Current()->Get(kvstore::kHealthKey).value_or(""), kvstore::kHealthValue);
  session::LoginedAccountEntry entry;
  entry.NodeId = "node-a";
  entry.AccountId = "acct7";
  // Opening without an error is not enough; a sign-in has to be written to the mended store and
  // read back from it.
  ASSERT_EQ(session::UpsertLoginedEntry(entry, true), nullptr);
  auto list = session::LoadLoginedList();
  ASSERT_TRUE(list) << errs::Text(list.error());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].AccountId, "acct7");
}

TEST(InitAppCfg, ARepeatChecksTheWorkingStoreAgainAndResetsAnUnsoundOne) {
  auto base = MakeTempDir("recheck");
  AppCfg cfg = ValidCfg(base);
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  ASSERT_EQ(SetLanguageTypeStatic("zh_CN"), nullptr);
  // Spoils the health value while the store is open and current. The next start has to notice this
  // although neither the directory nor the store object has changed.
  ASSERT_EQ(kvstore::Current()->Put(kvstore::kHealthKey, "damaged"), nullptr);

  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_EQ(kvstore::Current()->Get(kvstore::kHealthKey).value_or(""), kvstore::kHealthValue);
  EXPECT_EQ(ReadLanguageTypeFromEnckv(), "") << "the reset store holds no language";
  // The store has to accept writes again after the reset.
  EXPECT_EQ(SetLanguageTypeStatic("en_US"), nullptr);
}

TEST(InitAppCfg, StoreFailureReturnsTheErrorAndARepeatCompletes) {
  kvstore::CloseCurrent();  // a first start: no store works yet
  auto base = MakeTempDir("storefail");
  auto kvDir = base / "dev" / "app_shared" / "_kvst_";
  // The folder is made so that a plain file can be put where the store's own folder belongs, which
  // makes opening fail.
  fs::create_directories(kvDir);
  { std::ofstream(kvDir / "kvst") << "not a folder"; }

  AppCfg cfg = ValidCfg(base);
  cfg.appVer = "9.9.9";
  auto err = InitAppCfg(&cfg);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(errs::Text(err).starts_with("open kvstore")) << errs::Text(err);
  // This differs from a failed move with a working store, where the environment stays at the old
  // directory: here there is no old store to keep.
  EXPECT_EQ(platform::GetBaseDir(), base.string());  // the environment stays set
  EXPECT_EQ(kvstore::Current(), nullptr);
  EXPECT_NE(ReadAppCfgSnapshot().appVer, "9.9.9");  // stopped before the snapshot

  // With the obstacle gone the same configuration goes through, and the snapshot takes the version
  // that the failed start did not reach.
  fs::remove(kvDir / "kvst");
  ASSERT_EQ(InitAppCfg(&cfg), nullptr);
  EXPECT_NE(kvstore::Current(), nullptr);
  EXPECT_EQ(ReadAppCfgSnapshot().appVer, "9.9.9");
}

TEST(BuildIdentifier, FullFormFollowsTheSnapshot) {
  // The snapshot is shared by the whole process, so it is saved here and written back at the end.
  auto saved = ReadAppCfgSnapshot();
  AppCfgSnapshot s;
  WriteAppCfgSnapshot(s);
  EXPECT_EQ(GetFullSdkVersion(), "7ea76ceT202611272009");
  // The build number is trimmed before it is joined on, and an empty one, as above, leaves out the
  // dash as well.
  s.appBuildNum = "  77 ";
  WriteAppCfgSnapshot(s);
  EXPECT_EQ(GetFullSdkVersion(), "7ea76ceT202611272009-77");
  WriteAppCfgSnapshot(saved);
}

}  // namespace
}  // namespace pc::api_impl::startup
