/*
 * Calls the node and joined-space operations directly and checks their answer codes, their JSON
 * and the event sent to the host. Asynchronous operations go through one helper that waits for the
 * callback, while synchronous ones return their text. The tests fill the session store first and
 * then compare the answers with it; the emitter installed by the fixture carries list changes to
 * the active core's listener.
 */
#include <chrono>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/auth/logined_nodes/app_event.h"
#include "export/api_impl/auth/logined_nodes/logined_nodes.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/core/ops/node_ops.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_impl/space/store/main_space.h"
#include "listener_fakes.h"
#include "pkg/i18n/i18n.h"

namespace pc::testing {
namespace {

namespace ops = api_impl::core_ops;
using J = nlohmann::json;
using listener_test::MakeCore;

using test_support::Answer;
using test_support::AnswerRecorder;

using AsyncOp = void (*)(const api_impl::core::Core*, const std::string&, const std::string&,
                         const api_intf::RltCallbackPtr&);

// Turns a callback operation into a blocking call. The operation gets a raw core pointer, so the
// caller's shared pointer has to stay alive until Wait returns.
Answer Call(AsyncOp op, const api_impl::core::CorePtr& core, const std::string& params) {
  auto cb = std::make_shared<AnswerRecorder>();
  op(core.get(), params, "t-op", cb);
  return cb->Wait();
}

class CoreOpsTest : public CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
    // Installs the real emitter, so sorting can reach a listener; TearDown removes it again before
    // the base fixture goes.
    api_impl::logined_nodes::InstallLoginedNodesEmitter();
  }
  void TearDown() override {
    api_impl::core_manager::SetLoginedNodesChangedEmitter(nullptr);
    CoreEnvTest::TearDown();
  }
};

// A core without an instance is refused with 50103, while a signed-out slot that needs a sign-in
// gets 50102, so a caller can tell the two apart.
TEST_F(CoreOpsTest, OperationsWithoutAnInstanceAreRefused) {
  auto bare = std::make_shared<api_impl::core::Core>(nullptr);
  const struct {
    const char* name;
    AsyncOp op;
  } cases[] = {
      {"GetLoginedNodes", &ops::GetLoginedNodes},     {"SortLoginedNodes", &ops::SortLoginedNodes},
      {"GetNodeList", &ops::GetNodeList},             {"GetConvFolderList", &ops::GetConvFolderList},
      {"NodeJoinedSpaceList", &ops::NodeJoinedSpaceList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.op, bare, "").code, 50103);
  }
  // Synchronous calls have no callback to carry a code, so a refusal shows as "error" in the
  // returned text.
  EXPECT_NE(ops::GetPersistentConnStatusSync(bare.get(), "", "t").find("error"), std::string::npos);
  EXPECT_NE(ops::GetJoinedSpaceCache(bare.get(), "", "t").find("error"), std::string::npos);
  // A signed-out slot may still read the list, but not refresh its joined spaces.
  auto signedOut = MakeCore("n1", "acc1", false);
  EXPECT_EQ(Call(&ops::GetLoginedNodes, signedOut, "").data, "[]");
  EXPECT_EQ(Call(&ops::NodeJoinedSpaceList, signedOut, "").code, 50102);
}

TEST_F(CoreOpsTest, NodeOperationsAnswerFromTheSessionStore) {
  auto core = MakeCore("n1", "acc1");
  EXPECT_EQ(Call(&ops::GetNodeList, core, "").data, "[]");
  EXPECT_EQ(Call(&ops::GetLoginedNodes, core, "").data, "[]");

  SaveSignIn("n1", "acc1", true);
  SaveSignIn("n2", "acc2", false);
  // Naming n2 alone is enough to move it to the front, although n1 was saved first.
  auto sorted = Call(&ops::SortLoginedNodes, core, R"({"items":[{"nodeId":"n2","accountId":"acc2"}]})");
  ASSERT_EQ(sorted.code, 0) << sorted.strCode;
  EXPECT_EQ(sorted.data, api_impl::logined_nodes::loginedNodesJSON());
  EXPECT_EQ(J::parse(sorted.data)[0]["nodeId"], "n2");
  // A later read gives the same text, so the new order was stored and not just returned.
  EXPECT_EQ(Call(&ops::GetLoginedNodes, core, "").data, sorted.data);

  // "items" must be a list; a number fails the decoding and ends in the general error code.
  auto bad = Call(&ops::SortLoginedNodes, core, R"({"items":7})");
  EXPECT_EQ(bad.code, 50999);
  EXPECT_EQ(bad.strCode, "err_core_unknown");

  // Both sides are parsed, so the order of the keys does not matter.
  EXPECT_EQ(J::parse(Call(&ops::GetConvFolderList, core, R"({"spaceId":"s1"})").data),
            J::parse(R"({"nodeId":"n1","folders":[],"chatUnreadCount":0})"));
  // "3" is reported before any status has been set here. After setConnStatus(1) the answer is "1",
  // so it is read from the instance at the time of the call.
  EXPECT_EQ(ops::GetPersistentConnStatusSync(core.get(), "", "t"), "3");
  core->Inst()->setConnStatus(1);
  EXPECT_EQ(ops::GetPersistentConnStatusSync(core.get(), "", "t"), "1");
}

TEST_F(CoreOpsTest, ChangesReachTheHostOnlyWhileACoreIsActive) {
  listener_test::ActiveCoreScope active;
  auto core = MakeCore("n1", "acc1");
  auto host = std::make_shared<listener_test::RecordingListener>();
  core->Inst()->adoptAppListener(host);
  SaveSignIn("n1", "acc1", true);

  api_impl::logined_nodes::emitLoginedNodesChanged("t");  // no active core: dropped
  active.Set(core);
  ASSERT_EQ(Call(&ops::SortLoginedNodes, core, "").code, 0);  // empty parameters still announce
  // Events have to be drained before they are read, or the announcement might still be on its way.
  listener_test::Drain({core->Inst()});
  std::vector<std::string> payloads;
  for (const auto& e : host->Events()) {
    if (e.name == "OnLoginedNodesChanged") payloads.push_back(e.payload);
  }
  // Exactly one payload shows that the earlier announcement was dropped and not held back until a
  // core became active.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], api_impl::logined_nodes::loginedNodesJSON());
}

// The core carries " n1 " while the data is saved under "n1", so the lookup has to trim the node
// id to find it. With nothing saved, the answer falls back to "main", zero unread and an empty
// list.
TEST_F(CoreOpsTest, JoinedSpaceCacheIsReadForTheCoresSlot) {
  auto core = MakeCore(" n1 ", "acc1");
  J fresh = J::parse(ops::GetJoinedSpaceCache(core.get(), "", "t"));
  EXPECT_EQ(fresh["selectedSpaceId"], "main");
  EXPECT_EQ(fresh["main"]["unreadCount"], 0);
  EXPECT_EQ(fresh["list"], J::array());

  api_impl::space_store::saveMainSpaceId("n1", "acc1", "s1");
  api_impl::joined_space::saveJoinedSpaceSnapshot(
      "n1", "acc1", api_impl::joined_space::Json::parse(R"({"list":[{"spaceId":"s1","k":1}]})"));
  ops::SetJoinedSpaceUnreadSource([](const api_impl::core::CoreInstance&, const ops::JoinedSlot& slot) {
    // The counts are given for the trimmed id alone, so an untrimmed slot would yield no 3 for
    // "main". The -2 for s1 checks the lower bound: negative counts are answered as 0.
    return slot.nodeId == "n1" ? std::map<std::string, int32_t>{{"s1", -2}, {"main", 3}}
                               : std::map<std::string, int32_t>{};
  });
  J answer = J::parse(ops::GetJoinedSpaceCache(core.get(), "", "t"));
  // The source is removed as soon as the answer exists, so a failing check below cannot leave it
  // in place for other tests.
  ops::SetJoinedSpaceUnreadSource(nullptr);
  EXPECT_EQ(answer["selectedSpaceId"], "s1");
  EXPECT_EQ(answer["main"]["unreadCount"], 3);
  EXPECT_EQ(answer["list"][0]["unreadCount"], 0);
  // A field that the snapshot carries besides the space id passes through unchanged.
  EXPECT_EQ(answer["list"][0]["k"], 1);
}

}  // namespace
}  // namespace pc::testing
