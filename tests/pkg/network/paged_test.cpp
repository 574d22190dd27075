/*
 * Checks FetchAndInsertPagedData, which requests page after page and hands the items to an insert
 * function. PagedFixture supplies the inserts, which record group identifiers in `stored` and can
 * be told to fail. The tests script the pages on the node, call Fetch, and compare `stored`, the
 * returned error and the recorded requests.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "pkg/network/paged.h"
#include "protocol/group/group.h"

namespace pc::network::testing {
namespace {

using protocol::group::GetJoinedGroupListReq;
using protocol::group::GetJoinedGroupListResp;
using protocol::sdkws::GroupInfo;

constexpr const char* kPagedRoute = "/platform/space/group/joined";

// Identifiers run from g0 to g(n-1), so Groups(120) ends with g119.
std::vector<nlohmann::json> Groups(int n) {
  std::vector<nlohmann::json> out;
  for (int i = 0; i < n; ++i) out.push_back({{"groupID", "g" + std::to_string(i)}});
  return out;
}

class PagedFixture : public MessagingFixture {
 protected:
  // Passes a getter for the items, a batch insert and a single insert that is used when the batch
  // fails. A `max` of 0 means no limit.
  errs::Error Fetch(GetJoinedGroupListReq req, int64_t max) {
    return FetchAndInsertPagedData<GetJoinedGroupListResp, GroupInfo>(
        Ctx(), kPagedRoute, std::move(req), [](const GetJoinedGroupListResp& r) { return r.GetGroups(); },
        [this](const ccontext::ContextPtr&, const std::vector<GroupInfo>& items) -> errs::Error {
          ++batches;
          // Fails before storing anything, so the single inserts that follow leave no duplicates
          // in `stored`.
          if (fail_batch) return errs::New("batch failed");
          for (const auto& g : items) stored.push_back(g.GroupID);
          return nullptr;
        },
        [this](const ccontext::ContextPtr&, const GroupInfo& g) -> errs::Error {
          if (g.GroupID == bad_item) return errs::New("constraint failed");
          stored.push_back(g.GroupID);
          return nullptr;
        },
        max);
  }
  // Page number and page size of each request, in the order the node recorded them.
  std::vector<std::pair<int, int>> Pages() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : node_->log().Snapshot()) {
      auto p = nlohmann::json::parse(r.body)["pagination"];
      out.emplace_back(p["pageNumber"].get<int>(), p["showNumber"].get<int>());
    }
    return out;
  }
  int batches = 0;
  bool fail_batch = false;
  std::string bad_item;
  std::vector<std::string> stored;
};

// A request without a page size asks for 50. The 120 items come as 50, 50 and 20, and the short
// third page ends the run.
TEST_F(PagedFixture, PagesOfFiftyUntilAShortPage) {
  node_->ScriptPaged(kPagedRoute, "groups", Groups(120));
  ASSERT_EQ(Fetch({}, 0), nullptr);
  EXPECT_EQ(Pages(), (std::vector<std::pair<int, int>>{{1, 50}, {2, 50}, {3, 50}}));
  EXPECT_EQ(stored.size(), 120u);
  EXPECT_EQ(stored.back(), "g119");
}

// The limit is tested between pages and does not trim: 100 is below 120, so a third page is
// fetched and all 150 items stay.
TEST_F(PagedFixture, MaximumCountStopsAfterThePageThatReachesIt) {
  node_->ScriptPaged(kPagedRoute, "groups", Groups(500));
  ASSERT_EQ(Fetch({}, 120), nullptr);
  EXPECT_EQ(Pages().size(), 3u);
  EXPECT_EQ(stored.size(), 150u);
}

TEST_F(PagedFixture, FailedBatchFallsBackToSingleInserts) {
  node_->ScriptPaged(kPagedRoute, "groups", Groups(60));
  fail_batch = true;
  ASSERT_EQ(Fetch({}, 0), nullptr);  // every single insert worked: the batch error is not reported
  EXPECT_EQ(stored.size(), 60u);

  stored.clear();
  // g55 is on the second page (g50 to g59). The other 59 items are still stored, and the error
  // names the one that failed.
  bad_item = "g55";
  auto err = Fetch({}, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(errs::Text(err).find("batch insert failed due to data exception"), std::string::npos) << errs::Text(err);
  EXPECT_NE(errs::Text(err).find("constraint failed"), std::string::npos);
  EXPECT_NE(errs::Text(err).find("g55"), std::string::npos);
  EXPECT_EQ(stored.size(), 59u);
}

TEST_F(PagedFixture, RequestErrorEndsItKeepingWhatWasStored) {
  node_->ScriptPaged(kPagedRoute, "groups", Groups(80));
  GetJoinedGroupListReq req;
  // With 40 per page the first answer is a full page, so a second one is requested.
  req.Pagination.Mut().ShowNumber = 40;
  // Page 2 fails: answer a server code once the first page is in.
  node_->listener().routes().Handle(
      "POST", kPagedRoute, [n = std::make_shared<std::atomic<int>>(0)](const devnode::NodeRequest&) {
        // The first call increments the counter to 1 and gets the groups; later calls get code
        // 1200. The counter is held by pointer because the captures of this lambda are const when
        // it runs.
        devnode::NodeResponse r;
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = ++*n == 1 ? devnode::MessagingApi::Envelope(0, "", "", nlohmann::json{{"groups", Groups(40)}}.dump())
                           : devnode::MessagingApi::Envelope(1200, "boom", "", "null");
        return r;
      });
  auto err = Fetch(req, 0);
  ASSERT_TRUE(errs::AsCodeError(err));
  EXPECT_EQ(errs::AsCodeError(err)->Code(), 1200);
  EXPECT_EQ(stored.size(), 40u);
}

// With no maximum and no short page nothing else would end the loop, so it must stop by itself
// with 10006 after 200 pages of 1000.
TEST_F(PagedFixture, EndlessFullPagesAreCutOff) {
  node_->ScriptEndlessPages(kPagedRoute, "groups");
  GetJoinedGroupListReq req;
  req.Pagination.Mut().ShowNumber = 1000;
  auto err = Fetch(req, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::AsCodeError(err)->Code(), 10006);
  EXPECT_EQ(node_->log().Count(), 200u);  // 200,000 items
}

}  // namespace
}  // namespace pc::network::testing
