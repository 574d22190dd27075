// The record, its configuration, listener slots, hooks and the bounded ordered sign-out.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "engine_fixture.h"
#include "omb_rix_sdk_callback/default_listeners.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::omb_rix_sdk::testing {
namespace {

// Every callback is empty because the tests never look at what it receives. Only its identity
// counts: the pointer stored in the slot is compared with the one the context and the engine hand
// back.
class SilentConversationListener final : public cb::OnConversationListener {
 public:
  void OnConversationChanged(const std::string&) override {}
  void OnConversationUserInputStatusChanged(const std::string&) override {}
  void OnNewConversation(const std::string&) override {}
  void OnSyncServerFailed(bool) override {}
  void OnSyncServerFinish(bool) override {}
  void OnSyncServerProgress(int) override {}
  void OnSyncServerStart(bool) override {}
  void OnTotalUnreadMessageCountChanged(int32_t) override {}
};

TEST_F(EngineTest, SpaceIsTrimmedAndBlankMeansMain) {
  struct Case {
    std::string given;
    std::string stored;
  };
  auto uc = MakeContext();
  // One context takes all four values in this order, so the last, "s2", is the space the sign-in
  // below must pass on. A value of only blanks, such as " \t ", trims to nothing and so ends as
  // "main", just like the empty one.
  for (const Case& c : {Case{"  s1 ", "s1"}, Case{"", "main"}, Case{" \t ", "main"}, Case{"s2", "s2"}}) {
    SCOPED_TRACE(c.given);
    uc->SetSpaceId(c.given);
    EXPECT_EQ(uc->Info()->SpaceId(), c.stored);
    EXPECT_EQ(uc->DB(), nullptr) << "before the first sign-in only the configuration changes";
  }
  LoginAndConnect(uc);
  EXPECT_EQ(uc->DB()->CurrentSpace(), "s2") << "the sign-in hands the current space to the store";
  // Once signed in, the setter has to reach the open store as well, with the trimmed value.
  uc->SetSpaceId(" s3 ");
  EXPECT_EQ(uc->DB()->CurrentSpace(), "s3");
}

TEST_F(EngineTest, EverySlotButTheConnectionGetsADefaultAndFilledSlotsStay) {
  auto uc = UserContext::New();
  uc->InitResources();
  made.push_back(uc);
  // The one slot that stays null after InitResources. InitSDK fills it, and refuses to go on
  // without a listener.
  EXPECT_EQ(uc->ConnListener(), nullptr);
  EXPECT_NE(uc->UserListener(), nullptr);
  EXPECT_NE(uc->FriendshipListener(), nullptr);
  EXPECT_NE(uc->GroupListener(), nullptr);
  EXPECT_NE(uc->ConversationListener(), nullptr);
  EXPECT_NE(uc->AdvancedMsgListener(), nullptr);
  EXPECT_NE(uc->BusinessListener(), nullptr);
  // A non-null check would accept any listener, so the cast pins down the type of the default.
  EXPECT_NE(std::dynamic_pointer_cast<cb::emptyConversationListener>(uc->ConversationListener()), nullptr);

  // A listener stored later is the one the engine calls, without any re-wiring, and a rebuild keeps it.
  auto mine = std::make_shared<SilentConversationListener>();
  uc->SetConversationListener(mine);
  EXPECT_EQ(uc->Conversation()->ConversationListener(), mine);
  // The second call must fill only empty slots. Context and engine are both checked, since a
  // rebuilt engine could lose the listener while the slot still holds it.
  uc->InitResources();
  EXPECT_EQ(uc->ConversationListener(), mine);
  EXPECT_EQ(uc->Conversation()->ConversationListener(), mine);
}

TEST_F(EngineTest, InitSDKNeedsAConnectionListener) {
  auto uc = UserContext::New();
  uc->InitResources();
  made.push_back(uc);
  // A refused call must leave nothing half set: configuration and listener are both still null,
  // and the same context then accepts a complete call.
  EXPECT_FALSE(uc->InitSDK(Config(), nullptr));
  EXPECT_EQ(uc->Info()->GetIMConfig(), nullptr);
  EXPECT_EQ(uc->ConnListener(), nullptr);
  EXPECT_TRUE(uc->InitSDK(Config(), connListener));
  ASSERT_NE(uc->Info()->GetIMConfig(), nullptr);
  EXPECT_EQ(uc->Info()->GetIMConfig()->DataDir, dataDir.string());
  EXPECT_EQ(uc->ConnListener(), connListener);
}

TEST_F(EngineTest, UnInitSDKWhileSignedInChangesNothing) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  ::testing::internal::CaptureStdout();
  // The captured text is compared whole, newline included, so anything else written to stdout
  // during this call fails the test too.
  uc->UnInitSDK();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "sdk not logout, please logout first\n");
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  EXPECT_NE(uc->Info()->GetIMConfig(), nullptr);

  // The order is sign out first, then UnInitSDK. Only then does the status drop to NotInitialised
  // and the configuration go away.
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  uc->UnInitSDK();
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::NotInitialised);
  EXPECT_EQ(uc->Info()->GetIMConfig(), nullptr);
  // Configured again, it signs in again.
  ASSERT_TRUE(uc->InitSDK(Config(), connListener));
  LoginAndConnect(uc);
}

TEST_F(EngineTest, HooksReachEveryRebuiltPart) {
  auto uc = MakeContext();
  auto self = std::make_shared<model_struct::LocalUser>();
  self->UserID = "u1";
  self->Nickname = "me";
  uc->SetSelfInfoProvider([self] { return self; });
  int peerReads = 0;
  uc->SetPeerReadHook([&](int32_t, const std::string&, const std::string&, int16_t) { ++peerReads; });
  EXPECT_TRUE(uc->SetSelfSenderAvatar("prov", "key"));
  // The hooks are set once, above. Round 0 reads them before any sign-in and round 1 after a full
  // sign-in and sign-out, so what round 1 finds must have survived that cycle. The peer-read count
  // is 1, then 2.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(uc->User()->GetSelfUserInfo(nullptr)->Nickname, "me");
    ASSERT_TRUE(uc->Conversation()->OnPeerReadApplied());
    uc->Conversation()->OnPeerReadApplied()(100, "c", "m", 2);
    EXPECT_EQ(peerReads, round + 1);
    EXPECT_EQ(uc->Conversation()->GetSelfSenderAvatar().ObjectKey, "key");
    LoginAndConnect(uc);
    ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  }
}

TEST_F(EngineTest, ThreadTagsAreShortAndOwnedByOneContext) {
  auto a = UserContext::New();
  auto b = UserContext::New();
  for (const auto& uc : {a, b}) {
    EXPECT_LE(uc->ThreadTag().size(), 6u);
    // Stops the test on a tag too short for the checks below: a bare "u" would pass the digit
    // check, because all_of is true for an empty range.
    ASSERT_GE(uc->ThreadTag().size(), 2u);
    EXPECT_EQ(uc->ThreadTag()[0], 'u');
    EXPECT_TRUE(std::all_of(uc->ThreadTag().begin() + 1, uc->ThreadTag().end(), ::isdigit)) << uc->ThreadTag();
  }
  EXPECT_NE(a->ThreadTag(), b->ThreadTag());
}

TEST_F(EngineTest, TeardownHooksRunAfterTheTasksAndBeforeTheStoreCloses) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  std::vector<std::string> seen;
  // Judged from the engine's own record of its joins: a joined thread may stay listed by the kernel
  // for a moment, and a thread that ends on its own without a join would leave that list too.
  uc->AddTeardownHook("first", [&] {
    // With no task started, "all joined" would prove nothing, hence the check that started is
    // above zero.
    const common::JoinCount joins = uc->SignInTaskJoins();
    // The query doubles as a probe of the store: it yields a value while the store is open and
    // none once it is closed. A correct order therefore records "first:tasks ended,store open".
    seen.push_back(std::string("first:") + (joins.started > 0 && joins.AllJoined() ? "tasks ended" : "tasks run") +
                   (uc->DB()->GetAllSendingMessages(nullptr).has_value() ? ",store open" : ",store closed"));
  });
  uc->AddTeardownHook("second", [&] { seen.push_back("second"); });
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:tasks ended,store open", "second"}));
  // A second sign-in and sign-out would bring the list to four entries if the hooks stayed
  // registered after running.
  LoginAndConnect(uc);
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(seen.size(), 2u) << "each hook runs once";
}

TEST_F(EngineTest, SignOutGoesOnWhenATaskOutlivesTheJoinLimit) {
  // Shortens the limit to 100 ms, so the blocked task below outlasts it without a long test.
  timer::TimingConstant::Override limit(kShutdownJoinLimit, std::chrono::milliseconds(100));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> stuck;
  auto uc = MakeContext([&](UserContextOptions& o) {
    o.loops.runEventLoop = [released, &stuck](const ccontext::ContextPtr&,
                                              const std::shared_ptr<conversation_msg::Conversation>&) {
      // Tells the test that the loop is running. A promise can be set only once, so this context
      // must sign in only once here.
      stuck.set_value();
      released.wait();  // ignores its context: a task that does not end
    };
  });
  LoginAndConnect(uc);
  // Without this wait the sign-out could begin before the task has reached its blocking point.
  stuck.get_future().wait();
  // Keeps a handle on this sign-in's store, so that it can still be queried after the sign-out.
  auto db = uc->DB();
  common::JoinCount joins;
  // Teardown hooks run after the join phase, so this snapshot shows the counts as the sign-out
  // left them, before the stuck task is let go.
  uc->AddTeardownHook("joins", [&] { joins = uc->SignInTaskJoins(); });
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(logs->Count("logout tasks still running after the join limit, going on"), 1u);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_FALSE(db->GetAllSendingMessages(nullptr).has_value()) << "the store closed anyway";
  // The stuck task is left running; the others may or may not have ended within so short a limit
  // on a busy machine, and every one of them ends once the stuck task lets go.
  EXPECT_LT(joins.joined, joins.started) << "the stuck task was not joined";
  // Must come before the release, while the task is still blocked in its wait.
  EXPECT_TRUE(HasThread(uc->ThreadTag(), "evloop"));
  release.set_value();
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag()));
}

TEST_F(EngineTest, SignOutRunOnAnEngineTaskDoesNotWaitForItself) {
  std::promise<void> go;
  auto goNow = go.get_future().share();
  std::promise<errs::Error> result;
  std::weak_ptr<UserContext> weak;
  auto uc = MakeContext([&](UserContextOptions& o) {
    // The loop needs the context, which does not exist yet while its options are being filled in.
    // It therefore reads a weak pointer that is set before the sign-in starts the loop, and which
    // does not keep the context alive through its own options.
    o.loops.runEventLoop = [goNow, &weak, &result](const ccontext::ContextPtr& ctx,
                                                   const std::shared_ptr<conversation_msg::Conversation>&) {
      goNow.wait();
      // The sign-out runs on one of the tasks it would normally join. Waiting for that task would
      // mean waiting for itself, so it has to be left out.
      if (auto self = weak.lock()) result.set_value(self->LogoutLocal(ctx));
    };
  });
  weak = uc;
  LoginAndConnect(uc);
  // Opens the gate only after LoginAndConnect has returned, so the sign-out never runs into a
  // sign-in still in progress.
  go.set_value();
  EXPECT_EQ(result.get_future().get(), nullptr);
  // A count of zero shows that the calling task was skipped, not waited for until the limit ran
  // out.
  EXPECT_EQ(logs->Count("logout tasks still running after the join limit, going on"), 0u);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  // The calling thread can end only after its own LogoutLocal returns, so its end is waited for
  // here.
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag()));
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
