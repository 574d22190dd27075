// The node's conversation routes: failures set by a scenario file, and a held request that keeps
// waiting until released while other paths answer.
#include <future>

#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "node_clients.h"
#include "tools/devnode/scenario.h"

namespace pc::devnode_test {
namespace {

using devnode::ConversationRoutes;
using devnode_fixture::DevNodeTest;

class ConversationRoutesTest : public DevNodeTest {
 protected:
  // A request with the node's current token; the platform code of the answer, or -HTTP status.
  int Post(const std::string& path, const std::string& body = R"({"convId":"c"})") {
    const auto answer = HttpsPost(node_.pki(), node_.platform().port(), path, body, {{"Atk", node_.auth().AccessToken()}});
    if (answer.status != 200) return -answer.status;
    return nlohmann::json::parse(answer.body, nullptr, false).value("code", -1);
  }
};

TEST_F(ConversationRoutesTest, ScenarioFailuresAnswerTheirCodeOrStatus) {
  // Post reads the token from the node at each call, so setting it once here covers the requests
  // below.
  node_.auth().SetTokens("atk-c", "rtk-c");
  auto scenario = devnode::ParseScenario(R"({"conversationRouteFailures":[
      {"path":"/platform/space/conversation/ext_config/set","code":7301,"message":"no"},
      {"path":"/platform/space/group/update_info","httpStatus":500}]})");
  ASSERT_TRUE(scenario) << scenario.error();
  // Parsing only builds the scenario. The failures take effect on the node here, so this has to
  // come before the posts.
  ASSERT_TRUE(devnode::ApplyScenario(node_, *scenario));
  EXPECT_EQ(Post(ConversationRoutes::kExtConfigSetPath), 7301);
  // This failure sets an HTTP status and no code, so Post returns it negated.
  EXPECT_EQ(Post(ConversationRoutes::kGroupUpdateInfoPath), -500);
  EXPECT_EQ(Post(ConversationRoutes::kSetPath), 0);
  // A request answered with a set failure is still recorded, with the body it carried.
  const auto bodies = node_.conversations().Bodies(ConversationRoutes::kExtConfigSetPath);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], (nlohmann::json{{"convId", "c"}}));

  // A path the node does not serve gets through parsing and is refused only when the scenario is
  // applied.
  auto unknown = devnode::ParseScenario(R"({"conversationRouteFailures":[{"path":"/platform/elsewhere","code":1}]})");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(devnode::ApplyScenario(node_, *unknown));
}

TEST_F(ConversationRoutesTest, AHeldPathWaitsForItsReleaseWhileOthersAnswer) {
  node_.auth().SetTokens("atk-h", "rtk-h");
  auto& routes = node_.conversations();
  routes.Hold(ConversationRoutes::kExtConfigSetPath);
  // The held post blocks its caller, so it needs a thread of its own. Without launch::async the
  // call could be deferred until get(), and WaitHeld would wait for a request nobody had sent.
  auto held = std::async(std::launch::async, [&] { return Post(ConversationRoutes::kExtConfigSetPath); });
  // Once the held request is known to have arrived, the next answer proves that other paths are
  // served during the hold.
  ASSERT_TRUE(routes.WaitHeld(ConversationRoutes::kExtConfigSetPath, 1));
  EXPECT_EQ(Post(ConversationRoutes::kDeletePath), 0);
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The release has to come before get(), which waits for the held answer.
  routes.Release(ConversationRoutes::kExtConfigSetPath);
  EXPECT_EQ(held.get(), 0);
  EXPECT_EQ(Post(ConversationRoutes::kExtConfigSetPath), 0);  // released: no longer held
}

}  // namespace
}  // namespace pc::devnode_test
