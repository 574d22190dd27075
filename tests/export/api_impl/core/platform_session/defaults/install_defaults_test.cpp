/*
 * Checks that InstallDefaults joins modules that reach one another through settable hooks. A slot
 * removed through slot_events leaves the session store and raises the node list event, a saved
 * node record takes its net info from the node list, and a recorded node version can be read back
 * there. Each test acts on one module and looks for the effect in another. The hooks outlive the
 * test object, so SetUp installs them and TearDown clears them again.
 */
#include <atomic>

#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "engine_fake.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/node/node_list.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/platform_session/defaults/install_defaults.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/core/slot_events/seams.h"

namespace pc::api_impl::platform_session {
namespace {

// A global, because the emitter is a plain function with no object to count in.
std::atomic<int> g_nodesChanged{0};
void CountNodesChanged(std::string_view) { ++g_nodesChanged; }

class InstallDefaultsTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    g_nodesChanged = 0;
    core_manager::SetLoginedNodesChangedEmitter(&CountNodesChanged);
    InstallDefaults();
  }
  void TearDown() override {
    // The hooks go back to null before the base class takes its environment down.
    session_persist::SetLoginedNodesChangedEmitter(nullptr);
    session_persist::SetKnownNodesSource(nullptr);
    SetNodeVerRecorder(nullptr);
    slot_events::SetLoginSessionRemover(nullptr);
    slot_events::SetLoginedEntryLookup(nullptr);
    core_manager::SetLoginedNodesChangedEmitter(nullptr);
    CoreEnvTest::TearDown();
  }
};

TEST_F(InstallDefaultsTest, SlotRemovalFromTheSlotEventsRaisesTheNodeListEvent) {
  pc::testing::SaveSignIn("n1", "acc1", true);
  // The padded account still matches, so the lookup ignores outer blanks.
  EXPECT_TRUE(slot_events::findLoginedEntry("n1", " acc1 "));
  slot_events::removeLoginSession("n1", "acc1");
  EXPECT_FALSE(slot_events::findLoginedEntry("n1", "acc1"));
  EXPECT_EQ(g_nodesChanged.load(), 1);
}

TEST_F(InstallDefaultsTest, KnownNodesGiveTheSavedNodeItsNetInfo) {
  node::upsertNode({{"nodeId", "n1"}, {"netInfo", {{"platformApiAddr", "https://net.example"}}}});
  session_persist::persistCurrentNode("n1", "https://p", "https://i", "wss://w");
  auto saved = session::LoadNode("n1");
  ASSERT_TRUE(saved);
  // The two addresses share a key but not a level: the nested one comes from the node list, the
  // outer one from the call.
  EXPECT_EQ((*saved)["netInfo"]["platformApiAddr"], "https://net.example");
  EXPECT_EQ((*saved)["platformApiAddr"], "https://p");
}

TEST_F(InstallDefaultsTest, NodeVersionsGoToTheNodeList) {
  recordNodeVer("n1", "4.2.0", "/platform/space/x");
  EXPECT_EQ(node::serverNodeVerOf("n1"), "4.2.0");
}

}  // namespace
}  // namespace pc::api_impl::platform_session
