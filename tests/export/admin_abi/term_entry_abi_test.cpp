// Term entries as a host sees them: 2006 notices pull the space's entries from the node, the stored
// copy is answered by TermEntrySnapshotSync and, for the space the host shows ("main" here),
// announced by OnTermEntryChanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/admin_routes.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {
namespace {

using devnode::PlatformAnswer;
using devnode::TermEntryRoutes;
using nlohmann::json;

constexpr const char* kTermEvent = "OnTermEntryChanged";

class TermEntriesThroughTheLibrary : public SignedInSuite<TermEntriesThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-term";

 protected:
  void SetUp() override {
    SignedInSuite::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    sync = std::make_unique<TermEntryRoutes>(host->node().platform().routes(), host->node().auth());
  }

  static bool Notify(const std::string& spaceId, const json& payload) {
    devnode::NoticePlan n;
    n.kind = "account";
    n.action = "term_entry_changed";
    n.spaceId = spaceId;
    n.payload.text = payload.dump();
    return host->node().wss().PushNotice(n);
  }
  static json Snapshot(const std::string& params) {
    return json::parse(host->lib().CallSync("TermEntrySnapshotSync", params.c_str(), host->Ctx("t-term").c_str()),
                       nullptr, false);
  }
  static json Stored(const std::string& spaceId) { return Snapshot(json{{"spaceId", spaceId}}.dump()); }
  // Waits for the n-th change event and answers its snapshot.
  static json NthEvent(size_t n) {
    if (!host->WaitForEvent(kTermEvent, n)) return json();
    return json::parse(host->Events(kTermEvent)[n - 1].data(), nullptr, false);
  }
  // A notice for another space, waited for until its snapshot is stored: the notices pushed before
  // it have had their turn by then.
  void Settle(const std::string& marker, int64_t version) {
    sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot(marker, version, {}, json::array())));
    ASSERT_TRUE(Notify(marker, {{"termEntryVer", version}}));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return Stored(marker)["termEntryVer"] == version; }));
  }
  size_t Pulls() const { return sync->Requests().size(); }

  std::unique_ptr<TermEntryRoutes> sync;
};

const json kEntries = json::parse(R"([
  {"entryId":"e1","body":" Hello ","sort":1},
  {"entryId":"e2","body":"hello world","sort":5},
  {"entryId":"  ","body":"no id","sort":9},
  {"entryId":"e3","body":"Say HELLO twice","sort":3}])");

TEST_F(TermEntriesThroughTheLibrary, ANoticePullsAndTheSnapshotServesTheStoredCopy) {
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 3, {" r1 ", "", "r2"}, kEntries)));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", "3"}}));
  const json event = NthEvent(1);
  ASSERT_TRUE(event.is_object()) << event;
  EXPECT_EQ(sync->Requests()[0].body, R"({"spaceId":"main"})");
  // Key order, sort descending, the entry without id left out, roles trimmed; no joined-space roles.
  EXPECT_EQ(host->Events(kTermEvent)[0].data(),
            R"({"spaceId":"main","termEntryVer":3,"roleIds":["r1","r2"],"entries":[)"
            R"({"entryId":"e2","body":"hello world","sort":5},{"entryId":"e3","body":"Say HELLO twice","sort":3},)"
            R"({"entryId":"e1","body":" Hello ","sort":1}],"selfRoleId":"","selfRoleIds":null,"enabled":false})");
  EXPECT_EQ(Stored(" main "), event);

  // The keyword: trimmed, any case, an entry equal to it left out.
  const json found = Snapshot(R"({"spaceId":"main","keyword":"  hELLo "})");
  ASSERT_EQ(found["entries"].size(), 2u) << found;
  EXPECT_EQ(found["entries"][0]["entryId"], "e2");
  EXPECT_EQ(found["entries"][1]["entryId"], "e3");
  EXPECT_EQ(Snapshot(R"({"spaceId":"main","keyword":7})")["entries"].size(), 3u);

  // The same version pulls nothing; a lower positive one pulls again and is stored.
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 3}}));
  Settle("marker-a", 1);
  EXPECT_EQ(sync->Requests().size(), 2u);  // main once, the marker once
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 2, {"r1"}, json::array({kEntries[0]}))));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 2}}));
  EXPECT_EQ(NthEvent(2)["termEntryVer"], 2);
  EXPECT_EQ(Stored("main")["entries"].size(), 1u);
  // A space the host does not show is stored without an event.
  EXPECT_EQ(Stored("marker-a")["termEntryVer"], 1);
  EXPECT_EQ(host->EventCount(kTermEvent), 2u);
}

TEST_F(TermEntriesThroughTheLibrary, VersionMinusOneClearsOnceAndOnlyWhatIsStored) {
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 4, {"r1"}, kEntries)));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 4}}));
  ASSERT_EQ(NthEvent(1)["termEntryVer"], 4);

  // From the notice: cleared without a pull, one event.
  ASSERT_TRUE(Notify("main", {{"termEntryVer", -1}}));
  const json cleared = NthEvent(2);
  EXPECT_EQ(cleared["termEntryVer"], 0);
  EXPECT_EQ(cleared["roleIds"], json::array());
  EXPECT_EQ(cleared["entries"], json::array());
  EXPECT_EQ(Pulls(), 1u);
  // Nothing stored: no event.
  ASSERT_TRUE(Notify("main", {{"termEntryVer", -1}}));
  Settle("marker-b", 1);
  EXPECT_EQ(host->EventCount(kTermEvent), 2u);

  // From the server's answer for the asked space: the same.
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 5, {}, kEntries)));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 5}}));
  ASSERT_EQ(NthEvent(3)["termEntryVer"], 5);
  sync->Queue(PlatformAnswer::Data(R"({"spaceId":" main ","termEntryVer":-1})"));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 6}}));
  EXPECT_EQ(NthEvent(4)["entries"], json::array());
  EXPECT_EQ(Stored("main")["termEntryVer"], 0);
}

TEST_F(TermEntriesThroughTheLibrary, AnswersForAnotherSpaceAndBadNoticesChangeNothing) {
  // One at a time, so each pull takes its own answer.
  const std::pair<const char*, const char*> pulls[] = {
      {"s1", R"({"spaceId":"other","termEntryVer":8,"roleIds":["r1"],"entries":[{"entryId":"e1","body":"a"}]})"},
      {"s3", R"({"spaceId":"other","termEntryVer":-1})"},
      {"s4", R"({"spaceId":"s4","termEntryVer":"x"})"},
  };
  for (const auto& [space, answer] : pulls) {
    const size_t before = Pulls();
    sync->Queue(PlatformAnswer::Data(answer));
    ASSERT_TRUE(Notify(space, {{"termEntryVer", 8}}));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return Pulls() == before + 1; })) << space;
  }
  ASSERT_TRUE(Notify("", {{"termEntryVer", 8}}));
  ASSERT_TRUE(Notify("s5", {{"termEntryVer", "not a number"}}));
  Settle("marker-c", 1);
  EXPECT_EQ(Stored("s1")["termEntryVer"], 0);
  EXPECT_EQ(Stored("s1")["entries"], json::array());
  EXPECT_EQ(Pulls(), 4u);  // s1, s3, s4 and the marker
  // A notice without a space never reaches the term-entry link: the dispatcher drops it first.
  EXPECT_TRUE(SignedInHost::WaitUntil([] {
    return host->LogText().find("missing spaceId") != std::string::npos &&
           host->LogText().find("action=term_entry_changed") != std::string::npos;
  }));
  const std::string log = host->LogText();
  EXPECT_NE(log.find("termEntry snapshot spaceId mismatch want=s1 got=other"), std::string::npos);
  EXPECT_NE(log.find("termEntry denied spaceId mismatch want=s3 got=other"), std::string::npos);
  EXPECT_NE(log.find("termEntry sync unmarshal failed"), std::string::npos);
}

TEST_F(TermEntriesThroughTheLibrary, TheSnapshotCallNeedsASpace) {
  for (const char* params : {"", "{}", R"({"spaceId":"  "})", R"({"spaceId":5})", "[1]", "x"}) {
    EXPECT_EQ(Snapshot(params), (json{{"error", "Invalid parameters"}})) << params;
  }
}

TEST_F(TermEntriesThroughTheLibrary, TheOwnRolesOfTheJoinedSpaceDecideEnabled) {
  host->node().platform().routes().Script(
      "POST", "/platform/node/joinedSpaceList",
      {200, R"({"code":0,"data":{"main":{"spaceId":"main","spaceMember":{"roleIds":["r9"]}},"list":[)"
            R"({"spaceId":"s1","spaceMember":{"roleIds":[" r2 ",7,""]}},{"spaceId":"s2","spaceMember":{}}]}})"});
  ASSERT_EQ(host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str()).only().code(), 0);
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("s1", 1, {"r2", "r3"}, kEntries)));
  ASSERT_TRUE(Notify("s1", {{"termEntryVer", 1}}));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Stored("s1")["termEntryVer"] == 1; }));
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 1, {"r2"}, kEntries)));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 1}}));
  ASSERT_TRUE(host->WaitForEvent(kTermEvent, 1));

  const json s1 = Stored("s1");
  EXPECT_EQ(s1["selfRoleIds"], json::parse(R"(["r2","7"])"));
  EXPECT_EQ(s1["selfRoleId"], "r2");
  EXPECT_EQ(s1["enabled"], true);
  const json main = Stored("main");
  EXPECT_EQ(main["selfRoleIds"], json::parse(R"(["r9"])"));
  EXPECT_EQ(main["enabled"], false);
  EXPECT_EQ(main["entries"].size(), 3u);  // not enabled, still every entry
  EXPECT_EQ(Stored("s2")["selfRoleIds"], nullptr);
}

// Two syncs of one space at once: the first answer is slow and older, the second quick and newer.
// Run side by side the old answer would land last; they run one after the other, so it cannot.
TEST_F(TermEntriesThroughTheLibrary, TheNewerSnapshotWinsWhateverTheAnswerOrder) {
  PlatformAnswer slowOld = PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 10, {}, json::array({kEntries[0]})));
  slowOld.delay = std::chrono::milliseconds(600);
  sync->Queue(slowOld);
  sync->Queue(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 11, {}, kEntries)));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 10}}));
  // The second trigger comes while the first answer is on its way.
  ASSERT_TRUE(SignedInHost::WaitUntil([this] { return Pulls() == 1; }));
  ASSERT_TRUE(Notify("main", {{"termEntryVer", 11}}));
  ASSERT_TRUE(host->WaitForEvent(kTermEvent, 2));
  EXPECT_EQ(Stored("main")["termEntryVer"], 11);
  EXPECT_EQ(Stored("main")["entries"].size(), 3u);
  EXPECT_EQ(Pulls(), 2u);
}

}  // namespace
}  // namespace pc::hostsim
