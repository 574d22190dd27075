/*
 * Tests which configuration file an environment type selects, how its JSON is decoded, and that
 * the process-wide getters load it once and keep it.
 */
#include <gtest/gtest.h>

#include "compat/pki/appcfg/appcfg.h"
#include "compat/pki/deploy_settings.h"

namespace pc::config {
namespace {

TEST(AppCfg, FileByEnvironmentType) {
  EXPECT_EQ(FileForEnvType(1), "config/app_cfg_data_pre.json");
  EXPECT_EQ(FileForEnvType(3), "config/app_cfg_data_dev.json");
  // Types without a file of their own, zero and negative ones included, fall back to the
  // production file.
  for (int t : {0, 2, 4, -1}) EXPECT_EQ(FileForEnvType(t), "config/app_cfg_data_prod.json");
}

TEST(AppCfg, Decoding) {
  AppCfgFile f;
  ASSERT_TRUE(DecodeAppCfg(R"({"baseCfg":{"msgSecret":"m","fileSecret":"f"},"sls":{"project":"p"}})", &f));
  EXPECT_EQ(f.Discovery.BaseURL, "");
  EXPECT_EQ(f.MsgSecret, "m");
  EXPECT_FALSE(DecodeAppCfg("nope", &f));
  EXPECT_EQ(f.MsgSecret, "") << "a failed decode empties everything";
  // baseUrl is a number where a string is expected, so decoding fails as a whole and the valid
  // msgSecret is not kept either.
  EXPECT_FALSE(DecodeAppCfg(R"({"baseCfg":{"msgSecret":"m"},"discovery":{"baseUrl":3}})", &f));
  EXPECT_EQ(f.MsgSecret, "");
}

// Process-wide: the first getter picks the file; the source set afterwards is never read.
TEST(AppCfg, FirstUseLoadsTheDevelopmentFileOnce) {
  auto dev = pki::FindDeploymentFile("config/app_cfg_data_dev.json");
  ASSERT_TRUE(dev);
  AppCfgFile want;
  ASSERT_TRUE(DecodeAppCfg(*dev, &want));
  EXPECT_EQ(Discovery().HMACSecret, want.Discovery.HMACSecret);
  EXPECT_EQ(Discovery().HMACSecret.size(), 86u);
  SetAppEnvTypeSource([] { return 0; });
  EXPECT_EQ(Discovery().HMACSecret, want.Discovery.HMACSecret);
  EXPECT_EQ(MsgSecret(), want.MsgSecret);
  EXPECT_EQ(FileSecret(), want.FileSecret);
  // A blank value falls back to the file's secret; another one wins and is trimmed, so " hs "
  // gives "hs".
  EXPECT_EQ(ResolveMsgSecret("   "), want.MsgSecret);
  EXPECT_EQ(ResolveMsgSecret(" hs "), "hs");
}

}  // namespace
}  // namespace pc::config
