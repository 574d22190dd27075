// Sign-in and sign-out of the engine user context against the development node with the real
// account database in a temporary directory.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "engine_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/wss_listener.h"

namespace pc::omb_rix_sdk::testing {
namespace {

using devnode::WssEvent;

// Gives 0 for an error without a code, so a match with a non-zero code also shows that there was a
// coded error.
int64_t CodeOf(const errs::Error& err) {
  auto c = errs::AsCodeError(err);
  return c ? c->Code() : 0;
}

TEST_F(EngineTest, SignInRunsEveryLoopAndConnects) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  EXPECT_TRUE(uc->LongConnMgr()->PumpsStartedOnLock());
  // LoginAndConnect returns at the log line of the connection, when some threads may not carry
  // their names yet. Each role is therefore awaited and not checked once.
  for (const char* role : {"syncer", "evloop", "logout", "rpump", "hbeat"}) {
    EXPECT_TRUE(WaitUntil([&] { return HasThread(uc->ThreadTag(), role); })) << role;
  }
  EXPECT_TRUE(node.wss().log().WaitForEvents(WssEvent::Upgraded, 1));
  EXPECT_EQ(uc->GetLoginUserID(), "u1");
  EXPECT_EQ(uc->Info()->UserID(), "u1");
  ASSERT_NE(uc->DB(), nullptr);
  EXPECT_EQ(uc->DB()->CurrentSpace(), "main");
  EXPECT_EQ(logs->Count("login success, longConnMgr started"), 1u);
}

TEST_F(EngineTest, SecondSignInIsRefusedAndLeavesTheFirstAlone) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  // Kept to compare identity below: a refused sign-in must neither open another store nor rebuild
  // the parts.
  auto db = uc->DB();
  auto conv = uc->Conversation();
  auto err = uc->Login(OpCtx(uc), "u1", "other");
  EXPECT_EQ(CodeOf(err), 10102);
  EXPECT_EQ(logs->Count("login skip, already logging or logged"), 1u);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  EXPECT_EQ(uc->DB(), db);
  EXPECT_EQ(uc->Conversation(), conv);
  // A closed store returns no value, as the sign-out test shows, so a value here means that the
  // store is still open.
  EXPECT_TRUE(uc->DB()->GetAllSendingMessages(nullptr).has_value()) << "the first sign-in's database was closed";
  EXPECT_TRUE(WaitUntil([&] { return HasThread(uc->ThreadTag(), "evloop"); }));
  EXPECT_TRUE(uc->IsLongConnConnected());
}

TEST_F(EngineTest, DatabaseThatCannotBeMadeFailsWithInitDatabase) {
  std::filesystem::create_directories(dataDir.parent_path());
  // A plain file with the directory's name makes creating the store fail whatever rights the test
  // runs with.
  std::ofstream(dataDir) << "a file where the directory should be";
  auto uc = MakeContext();
  auto err = uc->Login(OpCtx(uc), "u1", "t");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(CodeOf(err), 10006);
  EXPECT_NE(errs::Text(err).find("init database "), std::string::npos) << errs::Text(err);
  // The failed sign-in has to take back its status and leave nothing running. The empty handshake
  // list shows that the store is opened before anything is dialled.
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
  EXPECT_EQ(node.wss().log().Handshakes().size(), 0u);
}

TEST_F(EngineTest, UnconfiguredSignInIsRefusedBeforeTheStatusChanges) {
  struct Case {
    const char* name;
    bool unInit;
    LoginStatus statusAfter;
  };
  for (const Case& c : {Case{"never configured", false, LoginStatus::LoggedOut},
                        Case{"after UnInitSDK", true, LoginStatus::NotInitialised}}) {
    SCOPED_TRACE(c.name);
    // Built by hand because MakeContext() would configure it. InitResources is still needed, and
    // adding it to `made` gives it the usual sign-out.
    auto uc = UserContext::New();
    uc->InitResources();
    made.push_back(uc);
    if (c.unInit) {
      ASSERT_TRUE(uc->InitSDK(Config(), connListener));
      uc->UnInitSDK();
    }
    auto err = uc->Login(OpCtx(uc), "u1", "t");
    EXPECT_EQ(CodeOf(err), 10006);
    EXPECT_NE(errs::Text(err).find("engine not configured"), std::string::npos) << errs::Text(err);
    // The refusal leaves the status as it found it: after UnInitSDK it stays NotInitialised and is
    // not turned into LoggedOut.
    EXPECT_EQ(uc->GetLoginStatus(nullptr), c.statusAfter);
    EXPECT_EQ(uc->DB(), nullptr);
  }
}

TEST_F(EngineTest, SignOutWhenSignedOutChangesNothing) {
  auto uc = MakeContext();
  // A real sign-out replaces these parts, so finding the same ones afterwards shows that this call
  // did none of that work.
  auto conv = uc->Conversation();
  auto mgr = uc->LongConnMgr();
  EXPECT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(uc->Conversation(), conv);
  EXPECT_EQ(uc->LongConnMgr(), mgr);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_EQ(logs->Count("UserContext logout begin"), 0u);
}

TEST_F(EngineTest, SignOutEndsTheTasksClosesTheStoreAndRebuilds) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  auto db = uc->DB();
  auto info = uc->Info();
  // The parts as they were before the sign-out; each is compared below with the one the rebuild
  // put in its place.
  const std::tuple before{uc->Conversation(), uc->LongConnMgr(), uc->User(), uc->Group(), uc->Relation(),
                          uc->MsgSyncer()};
  // Has to be fetched now, because Context() returns a new one after the sign-out. The old one
  // must be ended, so that tasks watching it stop, and the new one must be usable.
  const auto oldCtx = uc->Context();

  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_TRUE(oldCtx->Done());
  EXPECT_FALSE(uc->Context()->Done());
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
  // The closed store stays reachable; it answers nothing any more.
  EXPECT_EQ(uc->DB(), db);
  EXPECT_FALSE(db->GetAllSendingMessages(nullptr).has_value());
  EXPECT_NE(uc->Conversation(), std::get<0>(before));
  EXPECT_NE(uc->LongConnMgr(), std::get<1>(before));
  EXPECT_NE(uc->User(), std::get<2>(before));
  EXPECT_NE(uc->Group(), std::get<3>(before));
  EXPECT_NE(uc->Relation(), std::get<4>(before));
  EXPECT_NE(uc->MsgSyncer(), std::get<5>(before));
  // Unlike the other parts, the account information is not rebuilt: the same object keeps the user
  // and the token across the sign-out.
  EXPECT_EQ(uc->Info(), info);
  EXPECT_EQ(info->UserID(), "u1");
  EXPECT_FALSE(info->Token().empty());

  // Signing in again proves that the rebuilt parts work, and that a new store is opened instead of
  // the closed one being reused.
  LoginAndConnect(uc);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  EXPECT_NE(uc->DB(), db);
}

TEST_F(EngineTest, NoThreadOrDatabaseFileIsLeftAfterThreeSignInCycles) {
  auto uc = MakeContext();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    LoginAndConnect(uc);
    // Without these two checks an empty result after the sign-out could simply mean that the
    // probes look in the wrong place.
    ASSERT_FALSE(OpenDatabaseFiles(dataDir).empty()) << "the probe finds the open store";
    ASSERT_FALSE(ThreadsWithTag(uc->ThreadTag()).empty()) << "the probe finds the engine's threads";
    ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
    EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
    EXPECT_EQ(OpenDatabaseFiles(dataDir), std::vector<std::string>{});
  }
}

TEST_F(EngineTest, TwoSignOutsAtOnceSignOutOnce) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  // Releases both threads together, so that the two sign-outs are likely to overlap.
  std::latch go(2);
  auto run = [&] {
    go.arrive_and_wait();
    return uc->LogoutLocal(OpCtx(uc));
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  // The call that comes second also returns no error: finding the work already done counts as
  // success.
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), nullptr);
  // Which thread wins is open, so only the totals are checked: one sign-out does the work and the
  // other skips it.
  EXPECT_EQ(logs->Count("UserContext logout begin"), 1u);
  EXPECT_EQ(logs->Count("UserContext logout skip, already logged out"), 1u);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
}

TEST_F(EngineTest, SignInHeldBySlowStoreEndsWithLoggedOutAfterTheSignOut) {
  // The sign-out measures its wait on this clock, so the test decides when that time passes.
  auto clock = timer::FakeClock::Make();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> opening;
  std::shared_ptr<db_interface::DataBase> opened;
  auto uc = MakeContext([&](UserContextOptions& o) {
    o.clock = clock;
    // Opens the real store and then holds the result back, so the sign-in stays in LoggingIn with
    // an open handle the user context has not received yet. `opening` can be set only once, so
    // this allows a single sign-in.
    o.openDataBase = [&, released](const ccontext::ContextPtr& ctx, const std::string& user, const std::string& dir,
                                   int level) -> std::pair<std::shared_ptr<db_interface::DataBase>, errs::Error> {
      auto [db, err] = db::NewDataBase(ctx.get(), user, dir, level);
      // A second reference, so the handle outlives the sign-in and can be questioned at the end.
      opened = db;
      opening.set_value();
      released.wait();
      return {db, err};
    };
  });
  auto login = std::async(std::launch::async, [&] { return uc->Login(OpCtx(uc), "u1", "t"); });
  opening.get_future().wait();
  ASSERT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggingIn);

  auto logout = std::async(std::launch::async, [&] { return uc->LogoutLocal(OpCtx(uc)); });
  // The sign-out polls the status every 20 ms on the engine's clock for 200 ms.
  for (int i = 0; i < 10; ++i) {
    // Advance only once the sign-out has set its next timer; time that passes before that would
    // not count for it. Ten such steps use up its whole wait.
    ASSERT_TRUE(clock->WaitForTimerDueIn(kLoginLeavePoll));
    clock->Advance(kLoginLeavePoll);
  }
  // The sign-out gives up waiting and completes although the sign-in is still held in
  // openDataBase.
  ASSERT_TRUE(logs->WaitFor("logout wait login in-flight timeout, continue"));
  ASSERT_EQ(logout.get(), nullptr);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);

  // Only now does the sign-in get its handle. It has to notice that a sign-out went past it, fail,
  // and leave the status at LoggedOut.
  release.set_value();
  auto err = login.get();
  EXPECT_EQ(CodeOf(err), 10101);
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::LoggedOut);
  EXPECT_EQ(uc->DB(), nullptr) << "a handle opened after the sign-out never becomes the user context's";
  ASSERT_NE(opened, nullptr);
  // `opened` still refers to the handle, so it cannot have been closed merely because the last
  // reference was dropped; the sign-in has to close it itself.
  EXPECT_FALSE(opened->GetAllSendingMessages(nullptr).has_value()) << "the late handle is closed";
  EXPECT_EQ(OpenDatabaseFiles(dataDir), std::vector<std::string>{});
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
  EXPECT_EQ(node.wss().log().Handshakes().size(), 0u);
}

TEST_F(EngineTest, NodeReceivesNoFrameDuringSignOut) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  const auto conns = node.wss().OpenConnections();
  ASSERT_EQ(conns.size(), 1u);
  // The sign-in may have sent frames of its own, so only frames beyond this number count against
  // the sign-out.
  const size_t framesBefore = node.wss().log().Events(WssEvent::FrameIn).size();
  // Pushes keep arriving while the engine signs out.
  devnode::PushPlan push;
  push.msgs.push_back(devnode::MsgPlan{.convId = "peer1"});
  ASSERT_TRUE(node.wss().Burst(push, 50, std::chrono::milliseconds(200)));
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  // Nothing more can arrive on a connection that has ended, so the frame count compared below is
  // final.
  auto end = node.wss().log().WaitForEnd(conns[0]);
  ASSERT_TRUE(end);
  EXPECT_NE(end->how, devnode::ConnEnd::How::ClientClose) << "the sign-out sends no close frame";
  EXPECT_EQ(node.wss().log().Events(WssEvent::FrameIn).size(), framesBefore);
  EXPECT_TRUE(node.wss().log().Events(WssEvent::CloseIn).empty());
  EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
