// A host signed in through the loaded library whose shown space holds a friend list at the
// development node: the friend list windows and actions, the friend request and friendship routes,
// the friend list events, friend notices pushed as 2006 frames and the account database's rows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "stored_conversation.h"
#include "tools/devnode/friend_call_routes.h"
#include "tools/devnode/friend_list_routes.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {

inline constexpr const char* kFrdAccount = "acc-frd";
inline constexpr const char* kFrdSpace = "s-frd";

class FriendsThroughTheLibrary : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  using Ids = std::vector<std::string>;

  static void SetUpTestSuite() {
    HostOptions options;
    options.seededSpaceAccountId = kFrdAccount;
    options.seededSpaceId = kFrdSpace;  // the account's sign-in shows the friends' space
    host = new SignedInHost(options);
    if (!host->Start().empty()) return;
    friends = new devnode::FriendListRoutes(host->node().platform().routes(), host->node().auth());
    frdCalls = new devnode::FriendCallRoutes(host->node().platform().routes(), host->node().auth());
    (void)host->SignIn(kFrdAccount);
  }
  static void TearDownTestSuite() {
    if (host && host->setupError().empty()) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // stops the node before its routes go
    host = nullptr;
    delete friends;
    friends = nullptr;
    delete frdCalls;
    frdCalls = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // A friend row as the platform sends it.
  static json Row(const std::string& id, int64_t baseline, const std::string& nick = "", int32_t status = 0,
                  const std::string& avatarKey = "", const std::string& remark = "",
                  const std::string& space = kFrdSpace) {
    json row{{"spaceId", space}, {"accountId", id},       {"remark", remark},  {"nickname", nick},
             {"isPinned", false}, {"baselineVersion", baseline}, {"status", status}};
    if (!avatarKey.empty()) row["avatar"] = {{"providerId", "pv"}, {"objectKey", avatarKey}};
    return row;
  }
  // Rows id00, id01, ... with falling baselines, so the memory keeps the page order.
  static std::vector<json> Rows(const std::string& prefix, int n) {
    std::vector<json> rows;
    for (int i = 0; i < n; ++i) rows.push_back(Row(Id(prefix, i), 1000 - i, "nick " + Id(prefix, i)));
    return rows;
  }
  static std::string Id(const std::string& prefix, int i) {
    return prefix + (i < 10 ? "0" : "") + std::to_string(i);
  }

  static Envelope Call(const std::string& name, const json& params, const std::string& tId) {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }
  // FrdListPageLoad's answer data.
  static json Load(int32_t offset = 0, int32_t limit = 20, const std::string& space = kFrdSpace,
                   const std::string& tId = "t-load") {
    const Envelope e = Call("FrdListPageLoad", {{"nodeId", "ignored"}, {"spaceId", space}, {"offset", offset},
                                               {"limit", limit}}, tId);
    EXPECT_EQ(e.code(), 0) << e.text;
    return json::parse(e.data(), nullptr, false);
  }
  // FrdListPageAction "scroll_older" after the anchor: whether something started.
  static bool ScrollOlder(const std::string& anchor, const std::string& space = kFrdSpace) {
    const Envelope e = Call("FrdListPageAction",
                            {{"spaceId", space}, {"actionType", " scroll_older "}, {"accountId", anchor}}, "t-scroll");
    EXPECT_EQ(e.code(), 0) << e.text;
    const json answer = json::parse(e.data(), nullptr, false);
    EXPECT_EQ(answer.value("ok", false), true) << e.text;
    return answer.value("started", false);
  }

  static std::vector<json> FrdEvents() {
    std::vector<json> out;
    for (const auto& e : host->Events("OnFrdListChanged")) out.push_back(json::parse(e.data(), nullptr, false));
    return out;
  }
  static std::optional<json> WaitFrd(const std::function<bool(const json&)>& match) {
    auto found = host->WaitForEventWhere("OnFrdListChanged", [&](const Envelope& e) {
      return match(json::parse(e.data(), nullptr, false));
    });
    if (!found) return std::nullopt;
    return json::parse(found->data(), nullptr, false);
  }
  static std::function<bool(const json&)> Op(const std::string& op, const std::string& firstId = "") {
    return [op, firstId](const json& d) {
      if (d.value("op", "") != op) return false;
      if (firstId.empty()) return true;
      const json& list = d.value("friends", json::array());
      return !list.empty() && list[0].value("accountFriendId", "") == firstId;
    };
  }
  static size_t CountOp(const std::string& op) {
    size_t n = 0;
    for (const auto& d : FrdEvents()) n += d.value("op", "") == op;
    return n;
  }
  static Ids IdsOf(const json& list) {
    Ids out;
    for (const auto& f : list) out.push_back(f.value("accountFriendId", ""));
    return out;
  }

  static void Notice(const std::string& action, const json& payload, const std::string& operatorId = "",
                     const std::string& space = kFrdSpace) {
    devnode::NoticePlan n;
    n.kind = "friend";
    n.action = action;
    n.spaceId = space;
    n.operatorAccountId = operatorId;
    n.payload.text = payload.dump();
    ASSERT_TRUE(host->node().wss().PushNotice(n));
  }
  // The notice, pushed again until the node saw the friend list request it starts: a pull that just
  // announced its page may still be running when the first one arrives, and a running pull makes
  // a refresh start nothing.
  static void NoticeUntilPulled(const std::string& action, const json& payload) {
    const size_t before = friends->Count();
    ASSERT_TRUE(SignedInHost::WaitUntil([&] {
      if (friends->Count() > before) return true;
      Notice(action, payload);
      return false;
    }));
  }
  // The node's record of a single chat of the friends' space.
  static void Detail(const std::string& peer, const std::string& showName, const std::string& avatarKey = "",
                     const std::string& space = kFrdSpace) {
    vymodel::ConvVO vo;
    vo.spaceId = space;
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = showName;
    if (!avatarKey.empty()) vo.avatar = {"", "pv", avatarKey};
    host->node().messaging().details().Set(vo);
  }
  // The stored single chat once `match` holds for it; none after the limit.
  static std::optional<StoredConversation> WaitChat(const std::string& peer,
                                                    const std::function<bool(const StoredConversation&)>& match) {
    std::optional<StoredConversation> row;
    SignedInHost::WaitUntil([&] {
      row = ReadStoredConversation(*host, 100, peer);
      return row && match(*row);
    });
    if (row && match(*row)) return row;
    return std::nullopt;
  }
  static std::string AvatarKey(const std::string& avatarJson) {
    const json a = json::parse(avatarJson, nullptr, false);
    return a.is_object() ? a.value("objectKey", "") : "";
  }

  // A text from the peer in the friends' space, stored as the chat's message.
  static void PushFrdPeerText(const std::string& peer, const std::string& msgId) {
    devnode::MsgPlan m{.convId = peer, .convType = 100, .sendID = peer, .clientMsgID = msgId};
    m.content = jsonx::Raw{json{{"text", "hello " + msgId}}.dump()};
    devnode::PushPlan push;
    push.spaceId = kFrdSpace;
    push.operationID = "op-" + msgId;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
  }

  static size_t FrdStoredMessages(const std::string& peer) {
    const auto rows = QueryAccountDatabase(
        *host, "SELECT count(*) FROM msg_conv_type_100 WHERE conv_id = '" + peer + "'");
    return rows.empty() ? 0 : std::stoul(rows[0][0]);
  }

  // Whether the host was told that the chat left the folder pages.
  static bool FrdChatLeftThePages(const std::string& peer) {
    return host
        ->WaitForEventWhere("OnFolderConvListDeleted",
                            [&](const Envelope& e) { return e.data().find("\"" + peer + "\"") != std::string::npos; })
        .has_value();
  }

  static inline SignedInHost* host = nullptr;
  static inline devnode::FriendListRoutes* friends = nullptr;
  static inline devnode::FriendCallRoutes* frdCalls = nullptr;
};

}  // namespace pc::hostsim
