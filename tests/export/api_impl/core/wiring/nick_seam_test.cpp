#include <gtest/gtest.h>

#include <mutex>

#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::wiring {
namespace {

// The account cache's nickname flag follows the own member's nickname in the joined-space snapshot
// of the shown space, and the cache's own flag where the snapshot does not know the space.
class NickFromJoinedSpaces : public pc::testing::CoreEnvTest {};

TEST_F(NickFromJoinedSpaces, TheShownSpacesMemberNicknameDecides) {
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = "n1";
  cfg->selectAccountId = "a";
  auto c = core::NewCore(cfg);
  auto* inst = c->Inst().get();
  core::accountCache cache;
  cache.Info.accountId = "a";
  cache.Info.accountNo = "1001";
  cache.HasModifyNick = true;
  inst->setAccountCache(cache);
  joined_space::Json snapshot = {
      {"main", joined_space::defaultJoinedMain()},
      {"list",
       {{{"spaceId", "s1"}, {"spaceMember", {{"nickname", " 1001 "}}}},
        {{"spaceId", "s2"}, {"spaceMember", {{"nickname", "Ann"}, {"accountNo", "1001"}}}}}}};
  joined_space::saveJoinedSpaceSnapshot("n1", "a", snapshot);

  struct Case {
    const char* space;
    bool modified;
  } cases[] = {
      {"s1", false},     // nickname still the account number
      {"s2", true},      // renamed
      {"other", true},   // unknown to the snapshot: the cache's flag
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.space);
    {
      std::unique_lock lock(inst->mu);
      inst->spaceId = k.space;
    }
    EXPECT_EQ(inst->getHasModifyNick(), k.modified);
  }
}

}  // namespace
}  // namespace pc::api_impl::wiring
