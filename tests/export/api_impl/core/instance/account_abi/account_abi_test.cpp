// The account calls reach the core's own bodies through the library's exports: a started core that
// is not signed in refuses them as not signed in, not as calls that do not exist.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "hostsim.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;

TEST(AccountCallsThroughTheLibrary, AStartedCoreWithoutASignInRefusesThemAsNotSignedIn) {
  const fs::path base = fs::temp_directory_path() / ("pc-account-abi-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  Library lib;
  const std::string cfg = nlohmann::json{{"baseDir", base.string()}, {"machId", "dev-1"}, {"appEnvType", 3},
                                         {"appVer", "1.2.3"},        {"machPlat", "macOS"}, {"machLocale", "en_US"},
                                         {"productId", "prd"},       {"netStat", 1},        {"appBuildNum", "518"}}
                              .dump();
  ASSERT_EQ(lib.CallText("InitAppCfg", cfg.c_str(), "t-init"), "");
  const auto sdk = nlohmann::json::parse(lib.CallText("InitSdk", R"({"loadType":0})", "t"));
  ASSERT_TRUE(sdk.value("ok", false)) << sdk.dump();
  const std::string ctx = Context(sdk.value("corePtr", std::string()), "t-acct");

  for (const char* fn : {"AccountFetchServerInfo", "AccountGetLocalRolePermissions"}) {
    auto r = lib.CallAsync(fn, R"({"spaceId":"s1"})", ctx.c_str());
    const auto& env = r.only();
    EXPECT_EQ(env.code(), 50102) << fn << " " << env.text;
    EXPECT_EQ(env.strCode(), "err_not_logged_in") << fn;
  }
  const auto info = nlohmann::json::parse(lib.CallSync("AccountGetInfoSync", "", ctx.c_str()));
  ASSERT_TRUE(info.contains("error")) << info.dump();
  EXPECT_NE(info["error"], "not implemented");
  fs::remove_all(base);
}

}  // namespace
}  // namespace pc::hostsim
