// A host signed in through the loaded library on a client platform of the suite's choice, with the
// node's member setting read and update routes and its member profile route installed, the joined
// spaces scripted, and texts pushed into single chats and groups of the shown space.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "stored_conversation.h"
#include "tools/devnode/account_routes.h"
#include "tools/devnode/member_profile_routes.h"
#include "tools/devnode/member_setting_routes.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {

inline constexpr const char* kMemberAccount = "acc-member";

class SpaceMemberHost : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  using Rows = std::vector<std::vector<std::string>>;

  static void StartOn(const std::string& machPlat) {
    HostOptions options;
    options.machPlat = machPlat;
    host = new SignedInHost(options);
    if (!host->Start().empty() || !host->SignIn(kMemberAccount).empty()) return;
    // Installed after the sign-in, whose own-account read keeps the node's default answer.
    auto& routes = host->node().platform().routes();
    settings = new devnode::AccountRoutes(routes, host->node().auth());
    settings->SetSelfData(devnode::AccountRoutes::PaddedSelfRecord(kMemberAccount, "user@example.com", 0, {}));
    updates = new devnode::MemberSettingUpdateRoutes(routes, host->node().auth());
    profiles = new devnode::MemberProfileRoutes(routes, host->node().auth());
  }
  static void TearDownTestSuite() {
    if (host && host->setupError().empty()) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // stops the node before its routes go
    host = nullptr;
    delete settings;
    settings = nullptr;
    delete updates;
    updates = nullptr;
    delete profiles;
    profiles = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  static Envelope Call(const std::string& name, const Json& params, const std::string& tId = "t-member") {
    const std::string text = params.is_string() ? params.get<std::string>() : params.dump();
    auto r = host->lib().CallAsync(name, text.c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }
  static Json Data(const Envelope& e) { return Json::parse(e.data(), nullptr, false); }

  // The joined spaces the node lists from now on, fetched into the record.
  static void Joined(const Json& main, const Json& list) {
    host->node().platform().routes().Script(
        "POST", "/platform/node/joinedSpaceList",
        {.body = Json{{"code", 0}, {"data", {{"main", main}, {"list", list}}}}.dump()});
    const Envelope e = Call("NodeJoinedSpaceList", Json::object(), "t-joined");
    ASSERT_EQ(e.code(), 0) << e.text;
  }
  static Json SpaceWithSetting(const std::string& spaceId, const Json& setting) {
    Json member{{"nickname", "me in " + spaceId}};
    if (!setting.is_null()) member["setting"] = setting;
    return Json{{"spaceId", spaceId}, {"name", spaceId}, {"spaceMember", member}};
  }
  // The cached own setting of a space in the joined-space record, or null.
  static Json CachedSetting(const std::string& spaceId) {
    const Json cache = Json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()),
                                   nullptr, false);
    if (spaceId == "main") return cache["main"]["spaceMember"].value("setting", Json());
    for (const auto& item : cache.value("list", Json::array())) {
      if (item.value("spaceId", "") == spaceId) return item["spaceMember"].value("setting", Json());
    }
    return Json();
  }
  static size_t SettingReads() { return settings->SettingRequests().size(); }
  static Json LastSettingReadBody() {
    const auto reqs = settings->SettingRequests();
    return reqs.empty() ? Json() : Json::parse(reqs.back().body, nullptr, false);
  }

  static size_t LogCount(const std::string& what) {
    const std::string log = host->LogText();
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++n;
    return n;
  }
  static bool LogReaches(const std::string& what, size_t n = 1) {
    return SignedInHost::WaitUntil([&] { return LogCount(what) >= n; });
  }

  // A text of the shown space ("main") stored by the account before this returns; the node knows
  // the conversation with `showName`.
  static void PushText(int32_t convType, const std::string& convId, const std::string& sender,
                       const std::string& msgId, const std::string& showName,
                       const std::string& senderNickname = "") {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = convType;
    vo.convId = convId;
    vo.showName = showName;
    host->node().messaging().details().Set(vo);
    devnode::MsgPlan m{.convId = convId, .convType = convType, .sendID = sender, .clientMsgID = msgId};
    m.senderNickname = senderNickname;
    m.content = jsonx::Raw{Json{{"text", "hello " + msgId}}.dump()};
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-" + msgId;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
    ASSERT_TRUE(host->WaitForEventWhere("OnMessageReceived", [&](const Envelope& e) {
      return Data(e).value("msgId", "") == msgId;
    })) << msgId;
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return ReadStoredConversation(*host, convType, convId).has_value(); }));
  }
  // The host's copy of a received message, waited for.
  static std::optional<Json> Received(const std::string& msgId) {
    auto e = host->WaitForEventWhere("OnMessageReceived",
                                     [&](const Envelope& env) { return Data(env).value("msgId", "") == msgId; });
    if (!e) return std::nullopt;
    return Data(*e);
  }

  // (remark, account_nick, avatar_object_key) of the account's stored relation row in "main".
  static Rows RelationRow(const std::string& accountId) {
    return QueryAccountDatabase(*host,
                                "SELECT remark, account_nick, avatar_object_key FROM local_relation_accounts "
                                "WHERE space_id = 'main' AND account_id = '" + accountId + "'");
  }

  static inline SignedInHost* host = nullptr;
  static inline devnode::AccountRoutes* settings = nullptr;
  static inline devnode::MemberSettingUpdateRoutes* updates = nullptr;
  static inline devnode::MemberProfileRoutes* profiles = nullptr;
};

}  // namespace pc::hostsim
