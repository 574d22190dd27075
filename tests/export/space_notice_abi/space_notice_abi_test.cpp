// Space, role-mark and object-provider notices (2006) pushed by the development node to a host
// signed in through the loaded library: the joined-space record they edit, the notice forwarded as
// it came, the backfill and forced badge report behind every space notice, a removed space told
// with 0 once, and role marks shown on a peer's single chat.
#include <string>

#include "space_host.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

class SpaceNoticesThroughTheLibrary : public SpaceHostSuite<SpaceNoticesThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-snotice";

 protected:
  static size_t JoinedEvents() { return host->EventCount("OnJoinedSpaceChanged"); }
  static size_t Totals() { return host->EventCount("OnTotalUnreadCountChanged"); }
  // Waits for the notice's forwarded event, then for the forced report (its total comes last) and
  // the backfill run it scheduled.
  static void WaitApplied(size_t events, size_t totals, size_t runs) {
    ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", events + 1));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return Totals() > totals; }));
    ASSERT_TRUE(BackfillRunsReach(runs + 1));
  }
  // A text of `peer` in a single chat of the space that the account never had.
  static void PushPeerText(const std::string& space, const std::string& peer) {
    vymodel::ConvVO vo;
    vo.spaceId = space;
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = "Peer";
    host->node().messaging().details().Set(vo);
    devnode::MsgPlan m{.convId = peer, .recvID = kAccount};
    m.content = jsonx::Raw{R"({"text":"hello"})"};
    devnode::PushPlan push;
    push.spaceId = space;
    push.operationID = "op-" + space + "-" + peer;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  static json ListedItem(const std::string& id) {
    for (const auto& item : JoinedSpaceCache().value("list", json::array()))
      if (item.value("spaceId", "") == id) return item;
    return nullptr;
  }
  // The conversation's item in the last folder list event that carries it; null when none.
  static json LatestItem(const std::string& convId) {
    json latest;
    for (const auto& e : host->Events("OnFolderConvListChanged")) {
      const json payload = json::parse(e.data(), nullptr, false);
      if (!payload.is_object()) continue;
      for (const auto& item : payload.value("convList", json::array()))
        if (item.value("convId", "") == convId) latest = item;
    }
    return latest;
  }
};

// Upserts of a new and of a listed space, a change without a member record, the profile of "main",
// a kind that another handler would own, and a notice without payload: each forwarded as it came.
TEST_F(SpaceNoticesThroughTheLibrary, SpaceNoticesEditTheJoinedSpacesAndAreForwarded) {
  ScriptJoinedSpaces(json{{"name", "Home"}}, json::array({json{{"spaceId", "s1"}, {"name", "One"}}}));
  RefreshJoinedSpaces();

  size_t events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  const json joined{{"spaceId", "s2"}, {"name", "Two"}, {"spaceMember", {{"nickname", "me"}}}};
  PushNotice("space", "space_member_joined", "s2", joined);
  WaitApplied(events, totals, runs);
  EXPECT_EQ(ListedSpaces(), (Ids{"s1", "s2"}));
  EXPECT_EQ(host->Events("OnJoinedSpaceChanged").back().data(),
            R"({"kind":"space","action":"space_member_joined","spaceId":"s2","payload":)" + joined.dump() + "}");

  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_member_role_changed", "s9",
             {{"spaceId", "s1"}, {"name", "One again"}, {"spaceMember", {{"nickname", "boss"}}}});
  WaitApplied(events, totals, runs);
  EXPECT_EQ(ListedSpaces(), (Ids{"s1", "s2"}));
  EXPECT_EQ(ListedItem("s1").value("name", ""), "One again");

  // No member record: the list stays, the rest still happens.
  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_access_changed", "s1", {{"spaceId", "s1"}, {"name", "Not stored"}});
  WaitApplied(events, totals, runs);
  EXPECT_EQ(ListedItem("s1").value("name", ""), "One again");

  // The main record keeps only what it stores: a new name, no introduction.
  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_profile_changed", "main", {{"name", "Renamed"}, {"introduction", "About"}});
  WaitApplied(events, totals, runs);
  const json main = JoinedSpaceCache()["main"];
  EXPECT_EQ(main.value("name", ""), "Renamed");
  EXPECT_FALSE(main.contains("introduction"));

  // The profile of a listed space: every profile member given, null ones too.
  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_availability_changed", "s2", {{"available", false}, {"spaceNo", nullptr}});
  WaitApplied(events, totals, runs);
  EXPECT_EQ(ListedItem("s2").value("available", true), false);
  EXPECT_TRUE(ListedItem("s2").contains("spaceNo"));
  EXPECT_EQ(ListedItem("s2").value("name", ""), "Two");

  // A group-kind notice with a space action is the space handler's.
  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("group", "space_apply_pending", "s1", json::object());
  WaitApplied(events, totals, runs);
  EXPECT_EQ(LogCount("action=space_apply_pending"), 0u) << "the notice was left unclaimed";

  // No payload: nothing is changed or scheduled, but the notice still reaches the host.
  events = JoinedEvents();
  PushNotice("space", "space_member_removed", "s1", nullptr);
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", events + 1));
  EXPECT_EQ(host->Events("OnJoinedSpaceChanged").back().data(),
            R"({"kind":"space","action":"space_member_removed","spaceId":"s1","payload":null})");
  EXPECT_EQ(ListedSpaces(), (Ids{"s1", "s2"}));
}

// A removed space leaves the list and the account's watermark record, and its badge is told once
// more with 0, then no longer.
TEST_F(SpaceNoticesThroughTheLibrary, ARemovedSpaceIsToldZeroOnceAndLeavesTheWatermark) {
  // The watermark's own pull lists s1 and records its version in the account database.
  host->node().joined_spaces().SetSpace(json{{"spaceId", "s1"}, {"name", "One"}, {"spaceMember", json::object()}});
  devnode::WatermarkPlan plan;
  devnode::WatermarkSpacePlan s1;
  s1.spaceId = "s1";
  s1.selfSpaceVer = 3;
  s1.termEntryVer = -1;
  plan.spaces = {s1};
  ASSERT_TRUE(host->node().wss().SendEnvelope(devnode::BuildSyncWatermark(plan)));
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 1));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return StoredWatermarkSpaces() == Ids{"s1"}; }));

  // A text in s1 gives it a badge of 1.
  PushPeerText("s1", "peer-s1");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return SpaceBadgeEvents("s1", 1) >= 1; }));

  auto toldOfS1 = [] {
    size_t n = 0;
    for (const auto& d : EventPayloads("OnSpaceUnreadCountChanged")) n += d.value("spaceId", "") == "s1" ? 1 : 0;
    return n;
  };
  const size_t zeros = SpaceBadgeEvents("s1", 0);
  size_t events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_member_removed", "main", {{"spaceId", " s1 "}});
  WaitApplied(events, totals, runs);
  EXPECT_EQ(ListedSpaces(), Ids{});
  EXPECT_EQ(StoredWatermarkSpaces(), Ids{});
  EXPECT_EQ(SpaceBadgeEvents("s1", 0), zeros + 1);

  // The next forced report tells every joined badge again ("main"), s1 no longer.
  const size_t s1Told = toldOfS1();
  const size_t mainZeros = SpaceBadgeEvents("main", 0);
  events = JoinedEvents(), totals = Totals(), runs = BackfillRuns();
  PushNotice("space", "space_apply_refused", "main", json::object());
  WaitApplied(events, totals, runs);
  EXPECT_EQ(toldOfS1(), s1Told);
  EXPECT_GT(SpaceBadgeEvents("main", 0), mainZeros);
}

// A pushed list naming a peer marks that peer's single chat; an older version is ignored; a notice
// without a list fetches it, and the node's empty answer takes the mark away.
TEST_F(SpaceNoticesThroughTheLibrary, RoleMarkNoticesMarkThePeersSingleChat) {
  PushPeerText("main", "peer-r");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return LatestItem("peer-r").is_object(); }));
  EXPECT_FALSE(LatestItem("peer-r").contains("roleMarkShow"));

  const json marks = json::array({json{{"roleId", "r1"}, {"accountIdList", {"peer-r"}}}});
  PushNotice("space", "role_mark_list_changed", "main", {{"list", marks}, {"roleMarkedVer", 4}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return LatestItem("peer-r").value("roleMarkShow", false); }));

  PushNotice("space", "role_mark_list_changed", "main", {{"list", json::array()}, {"roleMarkedVer", 3}});
  ASSERT_TRUE(LogReaches("role_mark_list_changed stale push ignored spaceId=main pushVer=3 localVer=4", 1));

  host->node().roleMarks().SetEmpty("main");
  PushNotice("space", "role_mark_list_changed", "main", json::object());
  ASSERT_TRUE(host->node().roleMarks().log().WaitForCount(1));
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    const json item = LatestItem("peer-r");
    return item.is_object() && !item.contains("roleMarkShow");
  }));
  ASSERT_EQ(host->node().roleMarks().Bodies().size(), 1u);
  EXPECT_EQ(host->node().roleMarks().Bodies()[0], json({{"spaceId", "main"}}));
}

// The provider notice is forwarded as it came and records the version cut to an integer.
TEST_F(SpaceNoticesThroughTheLibrary, AProviderNoticeRecordsItsVersionTruncated) {
  const json payload{{"providers", json::array({json{{"providerId", "p1"}, {"enabled", true}}})},
                     {"pvdCfgVer", 12.75}};
  PushNotice("node", "object_provider_changed", "main", payload);
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 1));
  EXPECT_EQ(host->Events("OnJoinedSpaceChanged")[0].data(),
            R"({"kind":"node","action":"object_provider_changed","spaceId":"main","payload":)" + payload.dump() + "}");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return StoredWatermarkRecord().value("pvdCfgVer", int64_t{0}) == 12; }));
}

}  // namespace
}  // namespace pc::hostsim
