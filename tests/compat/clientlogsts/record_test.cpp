#include <gtest/gtest.h>

#include "compat/clientlogsts/record.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class RecordTest : public testing::ShipperTest {};

TEST_F(RecordTest, FixedKeysFirstThenFieldsWithCredentialsLeftOutAndSecretsMasked) {
  struct Case {
    const char* name;
    vylog::Level level;
    std::string msg;
    vylog::Fields fields;
    std::string version;
    Pairs want;
  } cases[] = {
      {"error with fields",
       vylog::Level::Error,
       "boom",
       {{"n", 5}, {"ok", true}, {"list", nlohmann::json::array({1, 2})}, {"empty", ""}, {"nil", nullptr}},
       "1.2.3",
       {{"env", "dev"}, {"msg", "boom"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}, {"apv", "1.2.3"},
        {"list", "[1 2]"}, {"n", "5"}, {"nil", "<nil>"}, {"ok", "true"}}},
      {"fatal is panic, no message, no version",
       vylog::Level::Fatal,
       "",
       {},
       "",
       {{"env", "dev"}, {"lvl", "panic"}, {"pid", "macOS"}, {"did", "dev-1"}}},
      {"business line keeps its own pid, did and apv",
       vylog::Level::Error,
       "m",
       {{"pid", "iOS"}, {"did", "other"}, {"apv", "9"}},
       "1.2.3",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"apv", "9"}, {"did", "other"}, {"pid", "iOS"}}},
      {"credentials never leave, secrets masked",
       vylog::Level::Error,
       "m",
       {{"accessKeyId", "AK"},
        {"securityToken", "ST"},
        {"accessKeySecret", "SK"},
        {"password", "pw"},
        {"Token", "tk"},
        {"refreshToken", "rt"}},
       "",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}, {"Token", "***"},
        {"password", "***"}, {"refreshToken", "***"}}},
      {"a field named like a fixed key does not repeat it",
       vylog::Level::Error,
       "m",
       {{"lvl", "x"}, {"env", "y"}, {"", "z"}},
       "",
       {{"env", "dev"}, {"msg", "m"}, {"lvl", "error"}, {"pid", "macOS"}, {"did", "dev-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = buildSLSLog(MakeEntry(c.level, c.msg, c.fields), c.version);
    EXPECT_EQ(r.time, 1'760'000'000);
    EXPECT_EQ(r.contents, c.want);
  }
}

}  // namespace
}  // namespace pc::clientlogsts
