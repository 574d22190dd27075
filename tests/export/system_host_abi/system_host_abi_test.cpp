// The smaller system calls as a host calls them: the announcement detail against the development
// node, jump addresses, resources by tag, and the language package before start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "tools/base64/base64.h"
#include "tools/devnode/announce_routes.h"

namespace pc::hostsim {
namespace {

using devnode::AnnounceRoutes;
using nlohmann::json;

class SystemHostCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    std::string err = host->Start();
    if (err.empty()) err = host->SignIn("acc-system");
    if (err.empty()) routes = new AnnounceRoutes(host->node().platform().routes(), host->node().auth());
  }
  static void TearDownTestSuite() {
    delete host;  // stops the node before its routes go
    host = nullptr;
    delete routes;
    routes = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
  }

  static Envelope Async(const std::string& op, const json& params) {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-sys").c_str()).only();
  }
  static std::string Sync(const std::string& op, const json& params) {
    return host->lib().CallSync(op, params.dump().c_str(), host->Ctx("t-sys").c_str());
  }

  static inline SignedInHost* host = nullptr;
  static inline AnnounceRoutes* routes = nullptr;
};

TEST_F(SystemHostCalls, AnnouncementDetail) {
  const json params{{"nodeId", "ignored"}, {"spaceId", " sp-1 "}, {"announceId", "an-7"}};
  // The node's object is answered; its body names the selected node, the announcement and the space.
  routes->SetData({{"announceId", "an-7"}, {"title", "Hello"}, {"pinned", true}});
  const Envelope detail = Async("SystemGetAnnounce", params);
  ASSERT_EQ(detail.code(), 0) << detail.text;
  EXPECT_EQ(json::parse(detail.data()), (json{{"announceId", "an-7"}, {"title", "Hello"}, {"pinned", true}}));
  ASSERT_FALSE(routes->Bodies().empty());
  const json body = routes->Bodies().back();
  EXPECT_EQ(body["nodeId"], "n1");
  EXPECT_EQ(body["announceId"], "an-7");
  EXPECT_EQ(body["spaceId"], "sp-1");

  // Data that is no object is the empty object.
  struct Case {
    const char* name;
    std::optional<json> data;  // none: no data at all
  } empties[] = {{"null", json(nullptr)}, {"array", json::array({1, 2})}, {"text", json("x")}, {"missing", std::nullopt}};
  for (const auto& c : empties) {
    if (c.data) routes->SetData(*c.data); else routes->SetNoData();
    const Envelope e = Async("SystemGetAnnounce", params);
    EXPECT_EQ(e.code(), 0) << c.name << ": " << e.text;
    EXPECT_EQ(e.data(), "{}") << c.name;
  }

  // A platform error is answered as it came.
  routes->SetError(json{{"code", 4711}, {"strCode", "ANNOUNCE_GONE"}, {"message", "gone"}});
  const Envelope failed = Async("SystemGetAnnounce", params);
  EXPECT_EQ(failed.code(), 4711) << failed.text;
  EXPECT_EQ(failed.strCode(), "ANNOUNCE_GONE");
  routes->SetError(std::nullopt);

  // Without a space nothing is sent.
  const size_t sent = routes->Bodies().size();
  for (const json& noSpace : {json{{"announceId", "an-7"}}, json{{"spaceId", "  "}, {"announceId", "an-7"}}}) {
    const Envelope e = Async("SystemGetAnnounce", noSpace);
    EXPECT_EQ(e.code(), 50110) << e.text;
    EXPECT_EQ(e.strCode(), "err_args");
  }
  EXPECT_EQ(routes->Bodies().size(), sent);
}

TEST_F(SystemHostCalls, JumpAddresses) {
  for (int urlType : {0, -3}) {
    const Envelope e = Async("GetJumpUrl", {{"urlType", urlType}});
    EXPECT_EQ(e.code(), 50110) << e.text;
  }
  EXPECT_EQ(Async("GetJumpUrl", {{"urlType", 999999}}).code(), 50110);  // not in the registry
  EXPECT_EQ(Async("GetJumpUrl", {{"urlType", 222}}).code(), 50110);     // a needed parameter is missing
  // The node console's page: under the instance's platform address.
  const Envelope console = Async("GetJumpUrl", {{"urlType", 222}, {"param", {{"nodeId", "n1"}}}});
  ASSERT_EQ(console.code(), 0) << console.text;
  const json answer = json::parse(console.data());
  EXPECT_EQ(answer["jumpType"], 1);
  const std::string url = answer["url"];
  const std::string head = host->node().platform().url() + "/html/index.html";
  EXPECT_TRUE(url.starts_with(head)) << url;
  EXPECT_NE(url.find("nodeId=n1"), std::string::npos) << url;
}

TEST_F(SystemHostCalls, ResourcesByTag) {
  const json theme = json::parse(Sync("ResGetThemeSync", {{"resTag", "matcha_light"}}));
  ASSERT_TRUE(theme.contains("data")) << theme;
  EXPECT_FALSE(json::parse(theme["data"].get<std::string>(), nullptr, false).is_discarded());
  // A tag that already ends in ".json" reads the same file.
  EXPECT_EQ(json::parse(Sync("ResGetThemeSync", {{"resTag", "matcha_light.json"}})), theme);
  // Tags that could name another file, and missing or empty tags, answer {} without an error.
  for (const char* tag : {"", "nothing_here", "../theme/matcha_light", "x/../matcha_light", "theme\\matcha_light",
                          "..", "/matcha_light"}) {
    EXPECT_EQ(Sync("ResGetThemeSync", {{"resTag", tag}}), "{}") << tag;
    EXPECT_EQ(Sync("ResGetImageDataSync", {{"resTag", tag}}), "{}") << tag;
  }
  EXPECT_EQ(Sync("ResGetThemeSync", {{"resTag", std::string("matcha_light\0.json", 18)}}), "{}");
  EXPECT_EQ(Sync("ResGetThemeSync", json::array()), "{}");
  // The emoji list, each image extracted where its path says.
  const json emoji = json::parse(Sync("ResGetEmojiInfosSync", json::object()));
  ASSERT_TRUE(emoji["list"].is_array()) << emoji;
  ASSERT_FALSE(emoji["list"].empty());
  for (const auto& tag : emoji["list"]) {
    const std::string path = emoji["paths"].value(tag.get<std::string>(), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << tag << " -> " << path;
  }
}

// A process that never ran InitAppCfg: the package is empty, and the resource calls refuse for
// want of a core.
TEST(LanguagePackageBeforeStartUp, IsEmpty) {
  Library lib;
  EXPECT_EQ(json::parse(lib.CallText("GetLanguagePackageSync", "", "t")), (json{{"data", json::object()}, {"language", ""}}));
}

}  // namespace
}  // namespace pc::hostsim
