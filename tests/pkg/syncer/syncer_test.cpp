/*
 * Drives Syncer with recording callbacks and checks exactly which calls it makes and in what
 * order, first when reconciling two in-memory lists and then when refilling from a paged route.
 * Callbacks turn a call into a text line through Step, which appends it to events and returns an
 * injected error when the line equals failOn. A test fills server and local, calls Run and
 * compares events with the expected lines. The full-sync tests add paging options to the same set,
 * gather fetched rows in stored and read the requested pages back from the node's request log.
 */
#include "pkg/syncer/syncer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../network/fixture.h"
#include "pkg/syncer/page_request.h"
#include "protocol/group/group.h"

namespace pc::syncer {
namespace {

using protocol::group::GetJoinedGroupListReq;
using protocol::group::GetJoinedGroupListResp;

// The defaulted comparison covers both id and name, so two rows with the same id and different
// names count as changed unless a test supplies its own equality.
struct Row {
  std::string id;
  std::string name;
  bool operator==(const Row&) const = default;
  PC_JSONX_FIELDS(Row, PC_JX(id), PC_JX(name))
};
using RowSyncer = Syncer<Row, GetJoinedGroupListResp, std::string>;

constexpr const char* kRoute = "/platform/space/group/joined";

// Records every callback as one line; rows passed to notices are named by the list they come
// from ("S:" server, "L:" local) so the order of the two rows is visible even for equal rows.
class SyncerTest : public network::testing::MessagingFixture {
 protected:
  // Tells the lists apart by address, not by value, so it works only while the syncer hands out
  // pointers into server and local themselves. A pointer to a copy would print "?:" and fail the
  // comparison, and a null pointer prints "-", as for the absent local row of an insert.
  std::string Name(const Row* r) const {
    if (!r) return "-";
    // The empty test must come first, because front() and back() are undefined on an empty vector,
    // and several cases leave one list empty.
    auto in = [r](const std::vector<Row>& v) { return !v.empty() && r >= &v.front() && r <= &v.back(); };
    return std::string(in(server) ? "S:" : in(local) ? "L:" : "?:") + r->id + "/" + r->name;
  }
  // The line is recorded before it is compared with failOn, so a failing step is still the last
  // entry in events.
  errs::Error Step(std::string line) {
    events.push_back(line);
    return line == failOn ? errs::New("injected " + line) : nullptr;
  }

  // The order matters: the construction test removes options by index and relies on the four
  // required ones coming first and the notice last. The callbacks capture the fixture, so a syncer
  // built from them must not outlive it.
  std::vector<RowSyncer::Option> Options() {
    return {
        RowSyncer::WithInsert([this](const syncer::Ctx&, const Row& r) { return Step("insert " + r.id + "/" + r.name); }),
        RowSyncer::WithUpdate([this](const syncer::Ctx&, const Row& s, const Row& l) {
          return Step("update " + s.id + "/" + s.name + " over " + l.name);
        }),
        RowSyncer::WithDelete([this](const syncer::Ctx&, const Row& r) { return Step("delete " + r.id + "/" + r.name); }),
        RowSyncer::WithUUID([](const Row& r) { return r.id; }),
        RowSyncer::WithNotice([this](const syncer::Ctx&, int state, const Row* a, const Row* b) {
          return Step("notice " + std::to_string(state) + " " + Name(a) + " " + Name(b));
        }),
    };
  }
  // Extra options go after the standard ones, so an extra one of the same kind replaces the
  // standard callback.
  RowSyncer Make(std::vector<RowSyncer::Option> extra = {}) {
    auto opts = Options();
    opts.insert(opts.end(), extra.begin(), extra.end());
    auto s = RowSyncer::New2(opts);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // The notice passed to a single Sync call, as opposed to the one stored in the instance. Its
  // "caller" prefix lets the tests see that it runs second, after the instance's own notice.
  RowSyncer::NoticeFunc CallerNotice() {
    return [this](const syncer::Ctx&, int state, const Row* a, const Row* b) {
      return Step("caller " + std::to_string(state) + " " + Name(a) + " " + Name(b));
    };
  }
  // Passes the fixture's own vectors, because Name recognises rows by their addresses in them.
  errs::Error Run(const RowSyncer& s, bool skipDeletion = false, bool skipNotice = false) {
    return s.Sync(Ctx(), server, local, CallerNotice(), skipDeletion, skipNotice);
  }

  std::vector<Row> server, local;
  std::vector<std::string> events;
  // The full text of the event that should fail, for example "insert c/3". It has to match the
  // recorded line exactly, or nothing is injected.
  std::string failOn;
};

TEST_F(SyncerTest, ConstructionNeedsInsertUpdateDeleteAndUUID) {
  for (size_t missing = 0; missing < 4; ++missing) {
    auto opts = Options();
    // Indexes 0 to 3 drop insert, update, delete and UUID in turn. The notice at index 4 is not
    // removed, so this test says nothing about leaving it out.
    opts.erase(opts.begin() + static_cast<long>(missing));
    auto s = RowSyncer::New2(opts);
    ASSERT_FALSE(s.has_value()) << missing;
    EXPECT_EQ(errs::Text(s.error()), "invalid params");
  }
  EXPECT_TRUE(Logged("syncer construction refused"));
  auto s = RowSyncer::New2(Options());
  ASSERT_TRUE(s.has_value());
  // The type name carries its full namespace, and the full-sync errors below repeat it in the same
  // form.
  EXPECT_EQ(s->Type(), "pc::syncer::(anonymous namespace)::Row");
}

TEST_F(SyncerTest, OptionsApplyInTheirOrder) {
  // The standard insert would have recorded "insert a/x". Only "second insert a" appears, so the
  // later option replaces the earlier one and does not run beside it.
  auto s = Make({RowSyncer::WithInsert([this](const syncer::Ctx&, const Row& r) { return Step("second insert " + r.id); })});
  server = {{"a", "x"}};
  ASSERT_EQ(Run(s), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"second insert a", "notice 1 S:a/x -", "caller 1 S:a/x -"}));
}

// The expected lines fix the whole order: server rows are handled in server order, and local rows
// without a match are deleted afterwards. In the notices, state 0 is unchanged, 1 inserted, 2
// updated and 3 deleted. State 0 names the local row first and state 2 the server row first, so
// swapping the two arguments would fail here.
TEST_F(SyncerTest, ReconcilesByKey) {
  struct Case {
    const char* name;
    std::vector<Row> server, local;
    bool skipDeletion, skipNotice;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"both empty", {}, {}, false, false, {}},
      {"server empty deletes every local row",
       {},
       {{"a", "1"}, {"b", "2"}},
       false,
       false,
       {"delete a/1", "notice 3 - L:a/1", "caller 3 - L:a/1", "delete b/2", "notice 3 - L:b/2", "caller 3 - L:b/2"}},
      {"server empty with skipDeletion does nothing", {}, {{"a", "1"}}, true, false, {}},
      {"local empty inserts in server order",
       {{"b", "2"}, {"a", "1"}},
       {},
       false,
       false,
       {"insert b/2", "notice 1 S:b/2 -", "caller 1 S:b/2 -", "insert a/1", "notice 1 S:a/1 -", "caller 1 S:a/1 -"}},
      {"equal rows: unchanged notice with the local row first, nothing written",
       {{"a", "1"}},
       {{"a", "1"}},
       false,
       false,
       {"notice 0 L:a/1 S:a/1", "caller 0 L:a/1 S:a/1"}},
      {"changed row: update with the server row first",
       {{"a", "new"}},
       {{"a", "old"}},
       false,
       false,
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old"}},
      {"server key twice with a local row: compared once, then inserted",
       {{"a", "1"}, {"a", "2"}},
       {{"a", "1"}},
       false,
       false,
       {"notice 0 L:a/1 S:a/1", "caller 0 L:a/1 S:a/1", "insert a/2", "notice 1 S:a/2 -", "caller 1 S:a/2 -"}},
      {"server key twice without a local row: both inserted",
       {{"a", "1"}, {"a", "2"}},
       {},
       false,
       true,
       {"insert a/1", "insert a/2"}},
      {"local key twice: only the later row takes part",
       {{"a", "2"}},
       {{"a", "1"}, {"a", "2"}},
       false,
       false,
       {"notice 0 L:a/2 S:a/2", "caller 0 L:a/2 S:a/2"}},
      {"skipNotice still writes",
       {{"a", "new"}, {"c", "3"}},
       {{"a", "old"}, {"b", "2"}},
       false,
       true,
       {"update a/new over old", "insert c/3", "delete b/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = c.server;
    local = c.local;
    // The fixture lives for the whole loop, so lines from the previous case would otherwise be
    // counted in this one.
    events.clear();
    ASSERT_EQ(Run(Make(), c.skipDeletion, c.skipNotice), nullptr);
    EXPECT_EQ(events, c.want);
  }
  EXPECT_TRUE(Logged("sync both the server and client are empty"));
  EXPECT_TRUE(Logged("sync success"));
}

// One input passes through update, insert and delete in that order, so failing at successive lines
// shows how far a run gets. Nothing is recorded after the failing line, and earlier writes are not
// undone by any further callback.
TEST_F(SyncerTest, TheFirstFailingCallbackEndsTheRun) {
  struct Case {
    std::string failOn;
    // A prefix of the full run, which would be nine lines: the write, the instance's notice and
    // the caller's notice for each of a, c and b.
    std::vector<std::string> want;  // every callback made, the failing one last
    const char* logLine;
  };
  // Server a (changed), c (new); local a, b (gone).
  const std::vector<Case> cases = {
      {"update a/new over old", {"update a/new over old"}, "sync update failed"},
      {"insert c/3",
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old", "insert c/3"},
       "sync insert failed"},
      {"delete b/2",
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old", "insert c/3",
        "notice 1 S:c/3 -", "caller 1 S:c/3 -", "delete b/2"},
       "sync delete failed"},
      // The instance's notice fails after the write: the write stays, the caller's notice is skipped.
      {"notice 1 S:c/3 -",
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old", "insert c/3",
        "notice 1 S:c/3 -"},
       "sync notice insert failed"},
      {"caller 2 S:a/new L:a/old",
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old"},
       "sync notice update failed"},
      {"caller 3 - L:b/2",
       {"update a/new over old", "notice 2 S:a/new L:a/old", "caller 2 S:a/new L:a/old", "insert c/3",
        "notice 1 S:c/3 -", "caller 1 S:c/3 -", "delete b/2", "notice 3 - L:b/2", "caller 3 - L:b/2"},
       "sync notice delete failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failOn);
    server = {{"a", "new"}, {"c", "3"}};
    local = {{"a", "old"}, {"b", "2"}};
    events.clear();
    failOn = c.failOn;
    auto err = Run(Make());
    // The callback's error text comes back unchanged; the step that failed is named only in the
    // log line.
    EXPECT_EQ(errs::Text(err), "injected " + c.failOn);
    EXPECT_EQ(events, c.want);
    EXPECT_TRUE(Logged(c.logLine));
  }
  EXPECT_TRUE(Logged("\"msg\":\"sync failed\""));

  // The lists above hold no equal pair, so the unchanged notice needs its own run to fail in.
  server = {{"a", "1"}};
  local = {{"a", "1"}};
  events.clear();
  failOn = "notice 0 L:a/1 S:a/1";
  EXPECT_NE(Run(Make()), nullptr);
  EXPECT_TRUE(Logged("sync notice unchanged failed"));
}

TEST_F(SyncerTest, AGivenEqualDecidesWhatChanged) {
  // Compares ids only, so the changed name goes unnoticed: the run reports state 0 and makes no
  // update, and the local row keeps "old".
  auto s = Make({RowSyncer::WithEqual([](const Row& a, const Row& b) { return a.id == b.id; })});
  server = {{"a", "new"}};
  local = {{"a", "old"}};
  ASSERT_EQ(Run(s), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"notice 0 L:a/old S:a/new", "caller 0 L:a/old S:a/new"}));
}

// Ids count from g0, so the last of n groups is g(n-1); with 1250 groups that is g1249, which lets
// a test check that the final page arrived.
std::vector<nlohmann::json> Groups(int n) {
  std::vector<nlohmann::json> out;
  for (int i = 0; i < n; ++i) out.push_back({{"groupID", "g" + std::to_string(i)}, {"groupName", "n"}});
  return out;
}

// Full synchronisation over the development node's paged route, pages of 100 rows.
class FullSyncTest : public SyncerTest {
 protected:
  // A limit of 0 means no limit. The limit counts rows, but it takes effect between pages.
  RowSyncer MakeFull(int64_t limit) {
    return Make({
        RowSyncer::WithBatchInsert([this](const syncer::Ctx&, const std::vector<Row>& rows) {
          // Goes to stored and not through Step, so events holds just the deletion. Appending
          // keeps the rows in the order the pages arrived.
          stored.insert(stored.end(), rows.begin(), rows.end());
          return errs::Error();
        }),
        RowSyncer::WithDeleteAll([this](const syncer::Ctx&, const std::string& entity) { return Step("delete all " + entity); }),
        RowSyncer::WithBatchPageReq([](const std::string& entity) {
          GetJoinedGroupListReq req;
          req.FromUserID = entity;
          // The page size is set here and the page number is left to the paging code; PagesAsked
          // checks both in the request bodies.
          req.Pagination.Mut().ShowNumber = 100;
          return MakePagedRequest<Row, GetJoinedGroupListResp>(std::move(req));
        }),
        RowSyncer::WithBatchPageRespConvertFunc([](const GetJoinedGroupListResp& resp) {
          std::vector<Row> rows;
          for (const auto& g : resp.GetGroups()) rows.push_back({g.GroupID, g.GroupName});
          return rows;
        }),
        RowSyncer::WithReqApiRouter(kRoute),
        RowSyncer::WithFullSyncLimit(limit),
    });
  }
  // Returns page numbers in request order and checks user and page size on each request along the
  // way. It reads the node's whole log, so a request of another kind during the test would fail
  // these checks.
  std::vector<int> PagesAsked() const {
    std::vector<int> out;
    for (const auto& r : node_->log().Snapshot()) {
      auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(body["fromUserID"], "u1");
      EXPECT_EQ(body["pagination"]["showNumber"], 100);
      out.push_back(body["pagination"]["pageNumber"].get<int>());
    }
    return out;
  }
  std::vector<Row> stored;
};

TEST_F(FullSyncTest, ALimitStopsAfterThePageThatReachesIt) {
  node_->ScriptPaged(kRoute, "groups", Groups(1500));
  ASSERT_EQ(MakeFull(1000).FullSync(Ctx(), "u1"), nullptr);
  // Ten pages of 100 reach the limit of 1000, so page 11 is not asked for although 500 groups
  // remain.
  EXPECT_EQ(PagesAsked(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(stored.size(), 1000u);
  EXPECT_EQ(events.front(), "delete all u1");
  EXPECT_TRUE(Logged("full sync success"));
}

TEST_F(FullSyncTest, WithoutALimitItStopsAtTheFirstShortPage) {
  node_->ScriptPaged(kRoute, "groups", Groups(1250));
  ASSERT_EQ(MakeFull(0).FullSync(Ctx(), "u1"), nullptr);
  // Twelve full pages give 1200 rows and the thirteenth holds the last 50. That short page ends
  // the run without a further request for an empty one.
  EXPECT_EQ(PagesAsked().size(), 13u);
  ASSERT_EQ(stored.size(), 1250u);
  EXPECT_EQ(stored.back(), (Row{"g1249", "n"}));
}

TEST_F(FullSyncTest, FailuresBecomeNewErrorsNamingCauseAndType) {
  node_->ScriptPaged(kRoute, "groups", Groups(10));
  failOn = "delete all u1";
  auto err = MakeFull(0).FullSync(Ctx(), "u1");
  EXPECT_EQ(errs::Text(err),
            "full sync delete all failed, err=injected delete all u1, type=pc::syncer::(anonymous namespace)::Row");
  EXPECT_EQ(node_->log().Count(), 0u);  // nothing fetched
  EXPECT_TRUE(Logged("full sync failed"));

  // With the injected failure gone the deletion succeeds, so this run gets as far as the request,
  // which the node now answers with an error.
  failOn.clear();
  node_->ScriptError(kRoute, 1200, "boom");
  err = MakeFull(0).FullSync(Ctx(), "u1");
  const std::string text = errs::Text(err);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // failed fetch is reported under the batch insert step.
  EXPECT_EQ(text.rfind("full sync batch insert failed, err=", 0), 0u) << text;
  EXPECT_NE(text.find("1200"), std::string::npos) << text;
  EXPECT_NE(text.find(", type=pc::syncer::(anonymous namespace)::Row"), std::string::npos) << text;
}

TEST_F(FullSyncTest, WithoutItsOptionsItFailsInsteadOfFetching) {
  node_->ScriptPaged(kRoute, "groups", Groups(10));
  auto err = Make().FullSync(Ctx(), "u1");
  EXPECT_EQ(errs::Text(err), "full sync not configured, type=pc::syncer::(anonymous namespace)::Row");
  EXPECT_EQ(node_->log().Count(), 0u);
  // The missing options are noticed before the deletion too, so a syncer without them leaves the
  // stored rows alone.
  EXPECT_TRUE(events.empty());
}

TEST_F(FullSyncTest, TheNodeBoundHoldsWhateverTheLimit) {
  node_->ScriptEndlessPages(kRoute, "groups");
  // This limit would take a million pages and the node never sends a short one, so only the page
  // bound can end the run. It ends in an error, not in a quiet success.
  auto err = MakeFull(100000000).FullSync(Ctx(), "u1");
  EXPECT_NE(errs::Text(err).find("10006"), std::string::npos) << errs::Text(err);
  EXPECT_EQ(node_->log().Count(), 1000u);  // 1,000 pages of 100
}

}  // namespace
}  // namespace pc::syncer
