// The watermark's term-entry sync on a real account database: what it pulls, stores and announces
// for each version, the stand-in before the area is installed; the console frame refusing a call
// without a token before it reads the params; the authenticated GET of the platform API.
#include "../../conv/active_engine/active_engine_fixture.h"

#include <memory>
#include <mutex>
#include <vector>

#include "answer_recorder.h"
#include "export/api_impl/node_admin/console/admin_call.h"
#include "export/api_impl/node_admin/console/platform_get.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/core/runtime/term_entry_seam.h"
#include "export/api_impl/node_admin/term_entry/install.h"
#include "export/api_impl/node_admin/term_entry/term_entry_sync.h"
#include "tools/devnode/admin_routes.h"

namespace pc::api_impl::term_entry {
namespace {

using conv_active::ActiveEngineTest;
using devnode::PlatformAnswer;
using devnode::TermEntryRoutes;
using nlohmann::json;

constexpr const char* kChanged = "OnTermEntryChanged";

// Runs the sync against a development node whose term-entry routes record each request and give a
// scripted answer. The sync hook starts out empty; a test that needs it calls Install() itself.
class TermEntryWatermarkTest : public ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // next line would use a node that may not have come up.
    if (HasFatalFailure()) return;
    sync_ = std::make_unique<TermEntryRoutes>(real_.node.platform().routes(), real_.node.auth());
  }
  void TearDown() override {
    // The hook is process-wide and would otherwise stay installed for the next test. The routes
    // are released only after the base tear-down, so they outlast the node's shutdown.
    engine_runtime::installTermEntryWatermarkSync(nullptr);
    ActiveEngineTest::TearDown();
    sync_.reset();
  }
  // Waits until the work started by the watermark is done, so callers can check requests and
  // stored state right away.
  void FromWatermark(int64_t version) {
    engine_runtime::syncTermEntryFromWatermark(real_.inst, "main", version);
    WaitIdle();
  }
  // A failed read also counts as 0, so only a non-zero result proves anything about the store.
  size_t StoredEntries() {
    auto rows = DB()->ListTermEntries(Ctx().get(), "main");
    return rows ? rows->size() : 0;
  }

  std::unique_ptr<TermEntryRoutes> sync_;
};

TEST_F(TermEntryWatermarkTest, EachVersionPullsClearsOrLeavesTheStoredCopy) {
  FromWatermark(4);  // not installed yet: only logged
  EXPECT_TRUE(sync_->Requests().empty());

  Install();
  // The second entry has an empty id and is skipped on storing, which is why one row is expected
  // below from two entries.
  const json entries = json::parse(R"([{"entryId":"e1","body":"a","sort":1},{"entryId":"","body":"b","sort":2}])");
  sync_->SetDefault(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 4, {"r1"}, entries)));
  FromWatermark(4);
  ASSERT_EQ(sync_->Requests().size(), 1u);
  EXPECT_EQ(engine_runtime::loadSpaceTermEntryVer(Inst(), "main"), 4);
  EXPECT_EQ(StoredEntries(), 1u);
  ASSERT_TRUE(real_.host->WaitCount(kChanged, 1));

  // The pulls and events are running totals, not counts per step, and both start at 1 from the
  // pull above. The steps build on one another and cannot be reordered: -1 takes the stored
  // version from 4 to 0, the second -1 finds nothing left, and 3 then differs from 0 and pulls.
  // The node still answers with its version 4 snapshot, so 4 is stored, not 3.
  struct Step {
    int64_t version;
    size_t pulls;
    size_t events;
    int64_t stored;
  };
  const Step steps[] = {
      {4, 1, 1, 4},   // equal: nothing
      {0, 1, 1, 4},   // none given: nothing
      {-1, 1, 2, 0},  // cleared, one event
      {-1, 1, 2, 0},  // nothing stored: no event
      {3, 2, 3, 4},   // differs: pulled, the answer's version stored
  };
  for (const auto& s : steps) {
    FromWatermark(s.version);
    EXPECT_EQ(sync_->Requests().size(), s.pulls) << s.version;
    // Waits only where a new event is due. The exact comparison after it also catches an event too
    // many in the quiet steps.
    if (s.events > real_.host->count(kChanged)) {
      ASSERT_TRUE(real_.host->WaitCount(kChanged, s.events)) << s.version;
    }
    EXPECT_EQ(real_.host->count(kChanged), s.events) << s.version;
    EXPECT_EQ(engine_runtime::loadSpaceTermEntryVer(Inst(), "main"), s.stored) << s.version;
  }
}

TEST_F(TermEntryWatermarkTest, TheNoticeLinkTakesOnlyTermEntryNoticesAndDropsThoseWithoutSpace) {
  const json payload{{"termEntryVer", 2}};
  // False means the notice was not taken: here the event name is wrong, in the next call the scope
  // is.
  EXPECT_FALSE(tryHandleTermEntryChangedNotify(real_.inst, "account", "account_update", "main", "", "", payload));
  EXPECT_FALSE(tryHandleTermEntryChangedNotify(real_.inst, "group", "term_entry_changed", "main", "", "", payload));
  // A blank space id still counts as taken, so the answer is true although nothing is pulled and
  // only a log entry remains.
  EXPECT_TRUE(tryHandleTermEntryChangedNotify(real_.inst, "account", "term_entry_changed", "  ", "", "", payload));
  WaitIdle();
  EXPECT_TRUE(sync_->Requests().empty());
  EXPECT_FALSE(EntriesWith("termEntry changed push without spaceId dropped").empty());

  sync_->SetDefault(PlatformAnswer::Data(TermEntryRoutes::Snapshot("main", 2, {}, json::array())));
  // Install() is not called in this test, so the notice path pulls without the watermark hook. The
  // space id is trimmed before use.
  EXPECT_TRUE(tryHandleTermEntryChangedNotify(real_.inst, "account", "term_entry_changed", " main ", "", "", payload));
  ASSERT_TRUE(real_.host->WaitCount(kChanged, 1));
  EXPECT_EQ(engine_runtime::loadSpaceTermEntryVer(Inst(), "main"), 2);
}

TEST_F(TermEntryWatermarkTest, ASyncWithoutTokenPullsNothingAndTheConsoleAsksForSignInFirst) {
  Install();
  // The access token is blank while the refresh token is set; a blank one counts as no token, so
  // version 9 leads to no request.
  pc::testing::SaveSignIn("n1", "acc1", true, "  ", "rtk-start");
  FromWatermark(9);
  EXPECT_TRUE(sync_->Requests().empty());

  devnode::AdminRoutes console(real_.node.platform().routes(), real_.node.auth());
  const core::AdminRoute route{"AdminMe", "POST", "/admin/space/me/detail"};
  // An array, an empty text and a valid object all get the same sign-in error. If the parameters
  // were read first, the malformed ones would be answered differently.
  for (const char* params : {"[1]", "", R"({"spaceId":"s1"})"}) {
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    admin_impl::adminCall(*real_.core, route, params, "t-admin", rec);
    const auto answer = rec->Wait();
    EXPECT_EQ(answer.code, 50102) << params;
    EXPECT_EQ(answer.strCode, "err_not_logged_in") << params;
  }
  EXPECT_TRUE(console.Requests().empty());
}

// The authenticated GET: no body, the current space as a query parameter unless the path has one,
// the answer's data as raw JSON.
TEST_F(TermEntryWatermarkTest, PlatformGetsCarryTheSpaceInTheQueryAndAnswerTheRawData) {
  std::vector<devnode::NodeRequest> seen;
  // Guards the recorded requests, since the handler need not run on the test's thread.
  std::mutex mu;
  real_.node.platform().routes().Handle("GET", "/platform/node/probe", [&](const devnode::NodeRequest& req) {
    std::lock_guard lk(mu);
    seen.push_back(req);
    // The number is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992. The exact digits show that the data is passed on unrounded.
    auto r = devnode::NodeResponse::Json(200, R"({"code":0,"data":{"n":9007199254740993}})");
    r.headers.emplace_back("nodeVer", "dev-1");
    return r;
  });
  const auto ctx = guard::instCtx(&Inst(), "t-get");
  auto plain = admin_impl::getPlatformJSON(ctx, real_.inst, "t-get", "/platform/node/probe");
  ASSERT_TRUE(plain) << errs::Text(plain.error());
  EXPECT_EQ(*plain, R"({"n":9007199254740993})");
  auto named = admin_impl::getPlatformJSON(ctx, real_.inst, "t-get", "/platform/node/probe?spaceId=s9&x=1");
  ASSERT_TRUE(named);
  // Held until the test ends, and the handler takes the same mutex. Any further request that
  // reaches the node belongs above this line, or it would block.
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query, "spaceId=main");
  EXPECT_EQ(seen[1].query, "spaceId=s9&x=1");
  EXPECT_TRUE(seen[0].body.empty());
  EXPECT_EQ(seen[0].Header("Atk"), pc::testing::kStartAccessToken);
  EXPECT_FALSE(admin_impl::getPlatformJSON(ctx, nullptr, "t-get", "/platform/node/probe"));
}

}  // namespace
}  // namespace pc::api_impl::term_entry
