// A signed-in host selects spaces, changes its own member face and reads the languages of its
// spaces; the joined-space record of each test comes from NodeJoinedSpaceList over a scripted list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"

namespace pc::hostsim {
namespace {

using Json = nlohmann::json;

constexpr const char* kFaceAccount = "acc-face";

class SpaceFaceThroughTheLibrary : public SignedInSuite<SpaceFaceThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kFaceAccount;

 protected:
  // The joined spaces the node lists from now on, fetched into the record.
  static void Joined(const Json& main, const Json& list) {
    host->node().platform().routes().Script(
        "POST", "/platform/node/joinedSpaceList",
        {.body = Json{{"code", 0}, {"data", {{"main", main}, {"list", list}}}}.dump()});
    auto joined = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str());
    ASSERT_EQ(joined.only().code(), 0) << joined.only().text;
  }
  static std::string Sync(const char* name, const std::string& params) {
    return host->lib().CallSync(name, params.c_str(), host->Ctx("t-sync").c_str());
  }
  static Json Cache() { return Json::parse(Sync("GetJoinedSpaceCache", "{}"), nullptr, false); }
  // The face events of a space whose nickname is `nickname`, waited for.
  static std::optional<Envelope> FaceEvent(const std::string& space, const std::string& nickname) {
    return host->WaitForEventWhere("OnJoinedSpaceChanged", [&](const Envelope& e) {
      const Json got = Json::parse(e.data(), nullptr, false);
      return got.value("action", "") == "space_member_face_changed" && got.value("spaceId", "") == space &&
             got["payload"].value("nickname", "") == nickname;
    });
  }
};

Json SpaceOne(const std::string& nickname, const Json& langs) {
  return Json{{"spaceId", "s1"},
              {"name", "One"},
              {"spaceMember",
               {{"nickname", nickname}, {"avatar", {{"providerId", "p1"}, {"objectKey", "k1"}}}, {"version", 3},
                {"translateLangs", langs}}}};
}

// Selecting a space tells its face exactly once per change, remembers the trimmed id; the member
// profile call changes what it was given and keeps the rest.
TEST_F(SpaceFaceThroughTheLibrary, SelectingASpaceAndChangingItsFace) {
  Joined({{"name", "Home"}}, Json::array({SpaceOne("One me", Json::array())}));
  EXPECT_EQ(Sync("SetSelectSpaceId", R"({"spaceId":"  s1 "})"), R"({"ok":true,"spaceId":"s1"})");
  auto face = FaceEvent("s1", "One me");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->data(),
            R"({"action":"space_member_face_changed","spaceId":"s1","payload":{"nickname":"One me","avatar":{"providerId":"p1","objectKey":"k1"}}})");
  EXPECT_EQ(Cache()["selectedSpaceId"], "s1");

  // Only a nickname: sent alone with the call's space; avatar and version stay.
  auto changed = host->lib().CallAsync("SpaceUpdateMemberInfo", R"({"spaceId":"s1","nickname":" Renamed "})",
                                       host->Ctx("t-member").c_str());
  ASSERT_EQ(changed.only().code(), 0) << changed.only().text;
  EXPECT_EQ(Json::parse(changed.only().data()), (Json{{"ok", true}}));
  const auto bodies = host->node().space_members().ProfileUpdates();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.back(), (Json{{"nickname", "Renamed"}, {"spaceId", "s1"}}));
  ASSERT_TRUE(FaceEvent("s1", "Renamed"));
  const Json member = Cache()["list"][0]["spaceMember"];
  EXPECT_EQ(member["nickname"], "Renamed");
  EXPECT_EQ(member["avatar"], (Json{{"providerId", "p1"}, {"objectKey", "k1"}}));
  EXPECT_EQ(member["version"], 3);

  // Neither a nickname nor a whole avatar: refused before any request.
  auto refused = host->lib().CallAsync(
      "SpaceUpdateMemberInfo", R"({"spaceId":"s1","nickname":"  ","avatar":{"providerId":"p2","objectKey":" "}})",
      host->Ctx("t-member-2").c_str());
  EXPECT_EQ(refused.only().code(), 50110);
  EXPECT_EQ(host->node().space_members().ProfileUpdates().size(), bodies.size());

  // A platform refusal changes nothing here.
  host->node().space_members().RefuseProfileUpdates(7001);
  auto platformRefused = host->lib().CallAsync("SpaceUpdateMemberInfo", R"({"spaceId":"s1","nickname":"Nope"})",
                                               host->Ctx("t-member-3").c_str());
  EXPECT_EQ(platformRefused.only().code(), 7001);
  host->node().space_members().RefuseProfileUpdates(0);
  EXPECT_EQ(Cache()["list"][0]["spaceMember"]["nickname"], "Renamed");

  EXPECT_EQ(Sync("SetSelectSpaceId", ""), R"({"ok":true,"spaceId":"main"})");
  EXPECT_EQ(Cache()["selectedSpaceId"], "main");
}

// After a refresh a listed space's languages are the refreshed ones, without waiting for a first
// read to load them.
TEST_F(SpaceFaceThroughTheLibrary, ARefreshGivesListedSpacesTheirLanguages) {
  const auto langsOf = [](const std::string& space) {
    auto config = host->lib().CallAsync(
        "ConvGetTranslateConfig", Json{{"convType", 100}, {"convId", "peer-lang"}, {"spaceId", space}}.dump().c_str(),
        host->Ctx("t-langs").c_str());
    EXPECT_EQ(config.only().code(), 0) << config.only().text;
    return Json::parse(config.only().data(), nullptr, false).value("translateLangs", Json());
  };
  Joined({{"spaceMember", {{"translateLangs", Json::array({"ja"})}}}},
         Json::array({SpaceOne("One me", Json::array({Json{{"code", "de"}, {"name", "Deutsch"}}}))}));
  EXPECT_EQ(langsOf("s1"), Json::array({"de"}));
  Joined({{"spaceMember", {{"translateLangs", Json::array({"ko"})}}}},
         Json::array({SpaceOne("One me", Json::array({Json{{"code", "fr"}, {"name", "Francais"}}}))}));
  EXPECT_EQ(langsOf("s1"), Json::array({"fr"}));
  EXPECT_EQ(langsOf("main"), Json::array({"ko"}));
}

// The sign-in puts the "main" face stored with the joined spaces onto the signed-in slot.
TEST_F(SpaceFaceThroughTheLibrary, ASecondSignInPutsTheStoredMainFaceOnTheSlot) {
  Joined({{"name", "Home"}, {"spaceMember", {{"nickname", "Home face"}, {"avatar", {{"providerId", "pm"}, {"objectKey", "km"}}}}}},
         Json::array());
  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn(kFaceAccount), "");
  auto nodes = host->lib().CallAsync("GetLoginedNodes", "", host->Ctx("t-nodes").c_str());
  ASSERT_EQ(nodes.only().code(), 0) << nodes.only().text;
  EXPECT_NE(nodes.only().data().find("Home face"), std::string::npos) << nodes.only().data();
  EXPECT_NE(nodes.only().data().find("km"), std::string::npos) << nodes.only().data();
}

// Without an active sign-in the selection is refused and nothing changes.
TEST_F(SpaceFaceThroughTheLibrary, NoSelectionWithoutASignIn) {
  Joined(Json::object(), Json::array({SpaceOne("One me", Json::array())}));
  EXPECT_EQ(Sync("SetSelectSpaceId", R"({"spaceId":"s1"})"), R"({"ok":true,"spaceId":"s1"})");
  ASSERT_EQ(host->SignOut(), "");
  EXPECT_EQ(Sync("SetSelectSpaceId", R"({"spaceId":"s2"})"), R"({"ok":false})");
  ASSERT_EQ(host->SignIn(kFaceAccount), "");
  EXPECT_EQ(Cache()["selectedSpaceId"], "s1");
}

}  // namespace
}  // namespace pc::hostsim
