// The account cache of a real instance made by NewCore, with the runtime's seams recorded.
#include <gtest/gtest.h>

#include "engine_fake.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::core {
namespace {

struct SenderCall {
  std::string provider, key;
};

// Runs a real instance for the slot (n1, acc1) and records what it hands to the engine as the
// sender's avatar.
class AccountCacheTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    auto cfg = std::make_shared<CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    core_ = NewCore(cfg);
    inst_ = core_->Inst();
    // The recorder captures this test object, so TearDown has to take it out again before the
    // object goes away; the other seams are reset there for the same reason.
    SetEngineSelfSender([this](CoreInstance&, const std::string& p, const std::string& k) {
      senders_.push_back({p, k});
      return true;
    });
  }
  void TearDown() override {
    SetEngineSelfSender({});
    SetLookupSelfSpaceMemberFace({});
    SetJoinedSpaceNickModified({});
    CoreEnvTest::TearDown();
  }

  static accountCache Cache(std::string id, std::string no, std::string email, bool nick = true, int64_t ver = 0) {
    return accountCache{{std::move(id), std::move(no), std::move(email)}, nick, ver};
  }

  CorePtr core_;
  CoreInstancePtr inst_;
  std::vector<SenderCall> senders_;
};

TEST_F(AccountCacheTest, MergeStoresFirstKeepsOtherAccountsOutAndTakesNonBlankIdentity) {
  // With nothing cached, the first record is stored whole, including its flag and version. Later
  // merges touch less.
  inst_->mergeAccountIdentity(Cache("acc1", "no-1", "a@b.c", false, 4));
  auto held = inst_->getAccountCache();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Info.email, "a@b.c");
  EXPECT_FALSE(held->HasModifyNick);
  EXPECT_EQ(held->Version, 4);

  // Another account's record changes nothing.
  inst_->mergeAccountIdentity(Cache(" acc2 ", "no-2", "x@y.z"));
  held = inst_->getAccountCache();
  EXPECT_EQ(held->Info.email, "a@b.c");
  EXPECT_EQ(held->Info.accountNo, "no-1");

  // The same account: trimmed non-blank e-mail and number replace; id, flag and version stay.
  inst_->mergeAccountIdentity(Cache(" acc1", " no-9 ", "  ", true, 8));
  held = inst_->getAccountCache();
  EXPECT_EQ(held->Info.email, "a@b.c");
  EXPECT_EQ(held->Info.accountNo, "no-9");
  EXPECT_FALSE(held->HasModifyNick);
  EXPECT_EQ(held->Version, 4);
  // A record without an id is taken as belonging to the cached account, so its trimmed e-mail
  // replaces the old one. Its blank number is ignored.
  inst_->mergeAccountIdentity(Cache("", "", " n@b.c "));
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "n@b.c");
}

TEST_F(AccountCacheTest, SetCacheRefreshesTheSenderAvatarOfTheInterfaceSpace) {
  // Just s1 has a face. A lookup for s2 returns the default value, which leads to the empty
  // provider and key checked at the end.
  SetLookupSelfSpaceMemberFace([](CoreInstance&, const std::string& space) {
    SelfSpaceFace f;
    if (space == "s1") f = {true, {"", "prov", "key"}, "", 0};
    return f;
  });
  inst_->setCurrentSpaceId("s1");
  senders_.clear();  // the space change refreshed them already; the cache must do it again
  inst_->setAccountCache(Cache("acc1", "acc1", ""));
  ASSERT_EQ(senders_.size(), 1u);
  EXPECT_EQ(senders_[0].provider, "prov");
  EXPECT_EQ(senders_[0].key, "key");

  // No face in the space: the fields are cleared, not left with the previous space's avatar.
  inst_->setCurrentSpaceId("s2");
  senders_.clear();
  // Dropping the cache refreshes the sender fields too, so this path must run even when there is
  // no account left to show.
  inst_->setAccountCache(std::nullopt);
  ASSERT_EQ(senders_.size(), 1u);
  EXPECT_EQ(senders_[0].provider, "");
  EXPECT_EQ(senders_[0].key, "");
  EXPECT_FALSE(inst_->getAccountCache());
}

TEST_F(AccountCacheTest, NicknameFlagFromTheSpaceRecordElseTheCache) {
  // Without a cache or a current space record the nickname counts as changed.
  EXPECT_TRUE(inst_->getHasModifyNick());  // no cache
  inst_->setAccountCache(Cache(" acc1 ", "no-1", "", false));
  EXPECT_FALSE(inst_->getHasModifyNick());

  std::vector<std::string> asked;
  SetJoinedSpaceNickModified([&](const std::string& node, const std::string& account, const std::string& space,
                                 const std::string& no) {
    asked.push_back(node + "|" + account + "|" + space + "|" + no);
    // The first value says whether the space has a record, the second what it says. For s1 the
    // record's true beats the cached false. For s2 nothing is found, so the second value is
    // ignored and the cached false is the answer.
    return NickModified{space == "s1", true};
  });
  inst_->setCurrentSpaceId("s1");
  EXPECT_TRUE(inst_->getHasModifyNick());
  inst_->setCurrentSpaceId("s2");
  EXPECT_FALSE(inst_->getHasModifyNick());
  // The lookup is keyed by node, account, space and account number. The id was cached with blanks
  // around it but is asked for as acc1.
  EXPECT_EQ(asked, (std::vector<std::string>{"n1|acc1|s1|no-1", "n1|acc1|s2|no-1"}));
}

TEST_F(AccountCacheTest, ClearForgetsTheAccountAndGoesBackToMain) {
  inst_->setAccountCache(Cache("acc1", "acc1", "a@b.c"));
  inst_->setCurrentSpaceId("s1");
  {
    std::unique_lock lock(inst_->mu);
    inst_->accountID = "acc1";
    inst_->spaceFaces["s1"] = {};
  }
  // This number has to be drawn before the clear, since the last check compares it with the mark
  // that the clear leaves behind.
  const uint64_t started = inst_->beginAccountRecord();
  inst_->clearAccountInfo();
  EXPECT_FALSE(inst_->getAccountCache());
  EXPECT_EQ(inst_->uiSpaceId(), "main");
  // The fields below are read directly and so need the instance's lock, here a shared one. The
  // calls above come before it is taken.
  std::shared_lock lock(inst_->mu);
  EXPECT_TRUE(inst_->accountID.empty());
  EXPECT_TRUE(inst_->spaceFaces.empty());
  // A record that started before the sign-out can no longer be applied.
  EXPECT_GE(inst_->accountRecordApplied, started);
}

}  // namespace
}  // namespace pc::api_impl::core
