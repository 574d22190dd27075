// A host opens and scrolls folder tabs through the library's exports: the page's answer form and
// the failure rules of page actions.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

class FolderPagesThroughTheLibrary : public SignedInSuite<FolderPagesThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-folders";

 protected:
  static CallResult Call(const std::string& op, const std::string& params) {
    return host->lib().CallAsync(op, params.c_str(), host->Ctx("t-folder").c_str());
  }
};

TEST_F(FolderPagesThroughTheLibrary, PageLoadAnswersTheSelectedNodeAndAList) {
  for (const char* folder : {"", "filter_frd", "filter_unread", "cf_x"}) {
    const auto r = Call("FolderConvListPageLoad",
                        json{{"nodeId", "elsewhere"}, {"folderId", folder}, {"spaceId", "main"}, {"limit", 0}}.dump());
    const auto& env = r.only();
    ASSERT_EQ(env.code(), 0) << folder << " " << env.text;
    const json data = json::parse(env.data(), nullptr, false);
    EXPECT_EQ(data["nodeId"], "n1") << folder;
    EXPECT_EQ(data["folderId"], *folder ? folder : "all");
    EXPECT_TRUE(data["convList"].is_array()) << env.text;
  }
  EXPECT_NE(Call("FolderConvListPageLoad", R"({"limit":"many"})").only().code(), 0);
}

TEST_F(FolderPagesThroughTheLibrary, PageActionsAnswerOkOrTheirError) {
  const json conv{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "peer-1"}};
  struct Case {
    const char* name;
    json params;
    int64_t code;
  } cases[] = {
      {"enter", {{"spaceId", "main"}, {"folderId", "all"}, {"actionType", "enter"}}, 0},
      {"blank action", {{"spaceId", "main"}, {"folderId", "all"}, {"actionType", " "}}, 0},
      {"second name", {{"spaceId", "main"}, {"action", "scroll_older"}, {"convUnique", conv}}, 0},
      {"unknown action", {{"spaceId", "main"}, {"actionType", "jump"}, {"convUnique", conv}}, 50110},
      {"anchor without conversation", {{"spaceId", "main"}, {"actionType", "anchor"}}, 50110},
      {"no space", {{"folderId", "all"}, {"actionType", "enter"}}, 50110},
  };
  for (const auto& c : cases) {
    const auto r = Call("FolderConvListPageAction", c.params.dump());
    const auto& env = r.only();
    EXPECT_EQ(env.code(), c.code) << c.name << " " << env.text;
    if (c.code == 0) {
      EXPECT_EQ(json::parse(env.data(), nullptr, false), json({{"ok", true}})) << c.name;
    }
  }
  const auto badCall = Call("FolderConvListPageAction", R"({"spaceId":"main","actionType":5})");
  const auto& bad = badCall.only();
  EXPECT_NE(bad.code(), 0);
  EXPECT_NE(bad.code(), 50101);
}

}  // namespace
}  // namespace pc::hostsim
