// Two selections at once over the real engine, the real relation cache and the account database:
// each runs whole, so the shown space, the engine's space and the relation accounts held in memory
// all belong to the same space afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "engine_fake.h"
#include "export/api_impl/conv/sender/install.h"
#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/frd/relation_cache/install.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/space/face/install.h"
#include "export/api_impl/space/face/space_face_calls.h"
#include "export/api_impl/space/store/main_space.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/db/database.h"
#include "real_engine_core.h"

namespace pc::api_impl::space_face {
namespace {

class SpaceSelectEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    relation_cache::Install();
    conv_sender::Install();
    Install();
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
  }
  void TearDown() override {
    real_.Stop();
    db::SetBoundSpaceResolver(nullptr);
    CoreEnvTest::TearDown();
  }

  pc::testing::RealEngineCore real_;
};

TEST_F(SpaceSelectEngineTest, ConcurrentSelectionsLeaveShownSpaceEngineAndRelationCacheTogether) {
  // One relation account per space, stored in that space's rows.
  for (const char* space : {"sa", "sb"}) {
    ccontext::NotifySpaceBinding bound(space);
    relation_cache::setFrdRemark(*real_.inst, std::string("only-") + space, space);
  }
  core::CoreInstance& inst = *real_.inst;
  for (int round = 0; round < 100; ++round) {
    std::thread a([&] { SetSelectSpaceId(*real_.core, R"({"spaceId":"sa"})", "t-a"); });
    std::thread b([&] { SetSelectSpaceId(*real_.core, R"({"spaceId":"sb"})", "t-b"); });
    a.join();
    b.join();
    const std::string shown = inst.uiSpaceId();
    const std::string other = shown == "sa" ? "sb" : "sa";
    ASSERT_EQ(real_.engine->Info()->SpaceId(), shown) << "round " << round;
    ASSERT_TRUE(core::relationAccount(inst, "only-" + shown)) << "round " << round << " shown=" << shown;
    ASSERT_FALSE(core::relationAccount(inst, "only-" + other)) << "round " << round << " shown=" << shown;
    ASSERT_EQ(space_store::loadMainSpaceId("n1", "acc1"), shown);
  }
}

}  // namespace
}  // namespace pc::api_impl::space_face
