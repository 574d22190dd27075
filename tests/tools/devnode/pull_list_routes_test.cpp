// The node's paged conversation pull filled from a scenario file: pages of 20 with a cursor, the
// changes since the request's baseline, a baseline as text, and 404 for a list never given.
#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "node_clients.h"
#include "tools/devnode/scenario.h"

namespace pc::devnode_test {
namespace {

using devnode::PullListRoutes;
using devnode_fixture::DevNodeTest;
using nlohmann::json;

class PullListRoutesTest : public DevNodeTest {
 protected:
  // The token is read from the node at each call, so it is the one the test has set by then.
  HttpAnswer Pull(const json& body) {
    return HttpsPost(node_.pki(), node_.platform().port(), PullListRoutes::kPath, body.dump(),
                     {{"Atk", node_.auth().AccessToken()}});
  }
};

TEST_F(PullListRoutesTest, AScenarioListIsServedPageByPage) {
  node_.auth().SetTokens("atk-p", "rtk-p");
  json convs = json::array();
  // 25 conversations fill one page of 20 and leave 5 for the second. Their send times fall from
  // 100 to 76, so they are given newest first.
  for (int i = 0; i < 25; ++i)
    convs.push_back({{"spaceId", "main"}, {"convType", 100}, {"convId", "c" + std::to_string(i)}, {"lastMsgSendTime", 100 - i}});
  auto scenario = devnode::ParseScenario(
      json{{"pullList",
            {{{"spaceId", "main"},
              {"type", 1},
              {"baseline", 40},
              {"convList", convs},
              {"changeList", {{{"version", 50}, {"conv", {{"spaceId", "main"}, {"convType", 100}, {"convId", "gone"}, {"status", 3}}}}}}}}}}
          .dump());
  ASSERT_TRUE(scenario) << scenario.error();
  ASSERT_TRUE(devnode::ApplyScenario(node_, *scenario));

  auto first = Pull({{"spaceId", "main"}, {"baseline", 0}, {"cursor", ""}, {"pageSize", 20}, {"type", 1}});
  ASSERT_EQ(first.status, 200);
  const json one = json::parse(first.body)["data"];
  EXPECT_EQ(one["convList"].size(), 20u);
  EXPECT_EQ(one["hasMore"], true);
  EXPECT_EQ(one["cursor"], "20");
  // The list's own baseline is 40, but the answer carries 50, the version of the newer change.
  EXPECT_EQ(one["baseline"], 50);
  ASSERT_EQ(one["changeList"].size(), 1u);
  EXPECT_EQ(one["changeList"][0]["status"], 3);

  // Switched between the two pulls, so the same baseline is seen once as a number and once as
  // text. The second request already has baseline 50, so the change of version 50 is not sent
  // again, and cursor "20" skips the conversations already served.
  node_.pullLists().SetBaselineAsText(true);
  const json two = json::parse(Pull({{"spaceId", "main"}, {"baseline", 50}, {"cursor", "20"}, {"pageSize", 20}, {"type", 1}}).body)["data"];
  EXPECT_EQ(two["convList"].size(), 5u);
  EXPECT_EQ(two["hasMore"], false);
  EXPECT_EQ(two["baseline"], "50");
  EXPECT_TRUE(two["changeList"].empty());
  EXPECT_EQ(node_.pullLists().Count(), 2u);

  // The scenario gave a list of type 1 only.
  EXPECT_EQ(Pull({{"spaceId", "main"}, {"baseline", 0}, {"cursor", ""}, {"pageSize", 20}, {"type", 3}}).status, 404);
}

}  // namespace
}  // namespace pc::devnode_test
