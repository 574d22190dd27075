// Binding, configuring, signing in and signing out an instance's engine, on the scripted engine
// and a real client environment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "compat/platform/env.h"
#include "compat/platform/platform_id.h"
#include "compat/session/logined_list.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/runtime/install.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "pkg/db/sqlite/sqlite_error.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::api_impl::engine_runtime {
namespace {

using pc::testing::Script;

// Returns the permission bits without the file type. A path that cannot be read gives 0, so a
// missing directory fails a comparison with 0700.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// An engine that reports itself signing in for as long as the test wants.
class SigningInUserContext : public pc::testing::ScriptedUserContext {
 public:
  // Overrides the reported status alone. While signingIn is set the scripted status is hidden;
  // afterwards it shows again, and sign-ins and sign-outs still go to the scripted engine.
  engine::LoginStatus GetLoginStatus(const ccontext::ContextPtr& ctx) const override {
    return signingIn ? engine::LoginStatus::LoggingIn : ScriptedUserContext::GetLoginStatus(ctx);
  }
  bool signingIn = false;
};

class RuntimeTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    core_ = core::NewCore(cfgFor("n1", "acc1"));
    inst_ = core_->Inst();
    // The second and third addresses are the ones expected later as ApiAddr and WsAddr of the
    // engine's configuration.
    inst_->setEndpoints("https://p.example", "https://im.example", "wss://ws.example");
  }
  void TearDown() override {
    // These hooks are global and may hold references to locals of the finished test, so they are
    // emptied before the next test can call them.
    resetNeighbours();
    core::SetEngineRuntime({});
    core::SetLookupSelfSpaceMemberFace(nullptr);
    CoreEnvTest::TearDown();
  }
  static core::CoreCfgPtr cfgFor(const std::string& node, const std::string& account) {
    auto c = std::make_shared<core::CoreCfg>();
    c->selectNodeId = node;
    c->selectAccountId = account;
    return c;
  }
  pc::testing::ScriptedUserContext& engine() {
    // An unchecked cast: it holds only as long as the instance's engine is a ScriptedUserContext.
    return static_cast<pc::testing::ScriptedUserContext&>(*inst_->userCtx);
  }
  // This reader and the ones below take the instance's mutex themselves and return a copy. Do not
  // call them while holding that mutex, because it is not recursive.
  bool inited() {
    std::shared_lock lock(inst_->mu);
    return inst_->ombrixInited;
  }
  bool loggedIn() {
    std::shared_lock lock(inst_->mu);
    return inst_->loggedIn;
  }
  std::string dbPath() {
    std::shared_lock lock(inst_->mu);
    return inst_->dbPath;
  }
  std::shared_ptr<core::listenerBridge> bridge() {
    std::shared_lock lock(inst_->mu);
    return inst_->bridge;
  }

  core::CorePtr core_;
  core::CoreInstancePtr inst_;
};

TEST_F(RuntimeTest, EmptyUserIdFailsAndChangesNothing) {
  // Compared with the earlier value rather than with an empty string, since the path may already
  // be set when the core is created.
  const std::string before = dbPath();
  // Blanks are trimmed, so this id counts as empty. The refusal comes before any directory, bridge
  // or engine call.
  auto err = loginOmbrix(inst_, "  ", "tok", "t1");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::Text(err), "accountId empty");
  EXPECT_EQ(dbPath(), before);
  EXPECT_FALSE(inited());
  EXPECT_EQ(bridge(), nullptr);
  EXPECT_TRUE(Script().logins.empty());
}

TEST_F(RuntimeTest, SignInBindsConfiguresAndSignsTheEngineIn) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  // Worked out from prefix, node and account with the platform's own resolver, so the test does
  // not repeat the directory layout.
  const std::string dir = platform::ResolveCoreDBPathForNode(platform::kAccountDirPrefix, "n1", "acc1");
  EXPECT_EQ(dbPath(), dir);
  // Both directories must be open to the owner alone, with no rights for group or others.
  EXPECT_EQ(modeOf(platform::AccountDatabaseDir(dir)), 0700u);
  EXPECT_EQ(modeOf(platform::AccountLogsDir(dir)), 0700u);
  auto im = inst_->userCtx->Info()->GetIMConfig();
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->SystemType, "pc");
  // The expected id is the one resolved for "OSX".
  EXPECT_EQ(im->PlatformID, platform::ResolvePlatformID("OSX"));
  EXPECT_EQ(im->ApiAddr, "https://im.example");
  EXPECT_EQ(im->WsAddr, "wss://ws.example");
  EXPECT_EQ(im->DataDir, platform::AccountDatabaseDir(dir));
  // Despite its name this field receives the log directory, not a single file.
  EXPECT_EQ(im->LogFilePath, platform::AccountLogsDir(dir));
  EXPECT_EQ(im->LogLevel, 5u);
  EXPECT_FALSE(im->StopGoroutineOnBackground);
  EXPECT_NE(bridge(), nullptr);
  EXPECT_TRUE(inited());
  EXPECT_FALSE(loggedIn()) << "the caller completes the platform sign-in";
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::Logged);
  EXPECT_EQ(engine().lastToken, "tok");
  EXPECT_EQ(Script().logins, std::vector<std::string>{"acc1"});
  // No log entry may contain the token followed by a space.
  EXPECT_TRUE(EntriesWith("tok ").empty());
}

TEST_F(RuntimeTest, TheBridgeServesEveryListenerAndTheHooksReachTheInstance) {
  std::vector<std::string> receipts;
  installNeighbour(&NeighbourSeams::emitMessageReadReceipt,
                   std::function([&](CoreInstance&, int32_t type, const std::string& conv, const std::string& msg,
                                     int64_t read) {
                     // The parts are joined without separators: type 100, conversation "c1",
                     // message "m1" and read value 1 give "100c1m11".
                     receipts.push_back(std::to_string(type) + conv + msg + std::to_string(read));
                   }));
  {
    std::unique_lock lock(inst_->mu);
    // Set by hand because loginOmbrix leaves the account to its caller, and the self-info provider
    // below is expected to report it.
    inst_->accountID = "acc1";
  }
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  auto b = bridge();
  ASSERT_NE(b, nullptr);
  auto& e = engine();
  // The bridge implements six listener interfaces, and each base part can lie at its own address.
  // The cast picks the matching part, so equal pointers mean that the engine holds this very
  // bridge.
  EXPECT_EQ(e.ConnListener().get(), static_cast<omb_rix_sdk_callback::OnConnListener*>(b.get()));
  EXPECT_EQ(e.AdvancedMsgListener().get(), static_cast<omb_rix_sdk_callback::OnAdvancedMsgListener*>(b.get()));
  EXPECT_EQ(e.ConversationListener().get(), static_cast<omb_rix_sdk_callback::OnConversationListener*>(b.get()));
  EXPECT_EQ(e.FriendshipListener().get(), static_cast<omb_rix_sdk_callback::OnFriendshipListener*>(b.get()));
  EXPECT_EQ(e.GroupListener().get(), static_cast<omb_rix_sdk_callback::OnGroupListener*>(b.get()));
  EXPECT_EQ(e.UserListener().get(), static_cast<omb_rix_sdk_callback::OnUserListener*>(b.get()));
  ASSERT_TRUE(e.peerReadHook());
  e.peerReadHook()(100, "c1", "m1", 1);
  EXPECT_EQ(receipts, std::vector<std::string>{"100c1m11"});
  ASSERT_TRUE(e.selfInfoProvider());
  auto self = e.selfInfoProvider()();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->UserID, "acc1");
  EXPECT_TRUE(e.platformNotifyHandler()) << "notices are taken (and dropped) until their handlers exist";
  EXPECT_TRUE(e.syncWatermarkHandler());
}

TEST_F(RuntimeTest, OneAccountOnTwoNodesGetsTwoDirectories) {
  // Same account, different node: the node has to enter the path, or the two engines would share
  // one database.
  auto other = core::NewCore(cfgFor("n2", "acc1"));
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  ASSERT_EQ(loginOmbrix(other->Inst(), "acc1", "tok", "t2"), nullptr);
  // Holds the other instance's mutex; dbPath() below locks that of inst_, so the two do not
  // collide.
  std::shared_lock lock(other->Inst()->mu);
  EXPECT_NE(other->Inst()->dbPath, dbPath());
}

TEST_F(RuntimeTest, RepeatSignInOfTheSameUserSucceeds) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  // The second call still reaches the engine, hence two sign-ins. Because the user is the same it
  // counts as success, and no sign-out is made.
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t2"), nullptr);
  EXPECT_EQ(Script().logins.size(), 2u);
  EXPECT_TRUE(Script().logouts.empty());
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::Logged);
  EXPECT_TRUE(inited());
  EXPECT_EQ(EntriesWith("startup loginOmbrix ok (already logged in)").size(), 1u);
}

TEST_F(RuntimeTest, RepeatSignInWhileTheEngineRunsForAnotherUserSignsItOutAndRetries) {
  // Signs the engine in behind the runtime's back, so it is busy with a user the instance knows
  // nothing about.
  ASSERT_EQ(inst_->userCtx->Login(ccontext::Context::Background(), "stale", "old"), nullptr);
  {
    std::unique_lock lock(inst_->mu);
    inst_->accountID = "acc1";
  }
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  // Only the stale user is signed out; after the retry the engine runs for acc1 with the new
  // token.
  EXPECT_EQ(Script().logouts, std::vector<std::string>{"stale"});
  EXPECT_EQ(inst_->userCtx->LoginUserID(), "acc1");
  EXPECT_EQ(engine().lastToken, "tok");
  EXPECT_TRUE(inited());
  std::shared_lock lock(inst_->mu);
  EXPECT_EQ(inst_->accountID, "acc1") << "the account the caller bound is kept";
}

TEST_F(RuntimeTest, RepeatSignInForAnotherUserFailingAgainIsReturned) {
  ASSERT_EQ(inst_->userCtx->Login(ccontext::Context::Background(), "stale", "old"), nullptr);
  // Fails for acc1 alone. The stale sign-in above went through, so the error can only come from
  // the new user, and its text is returned unchanged.
  Script().loginResult = [](const std::string& user) -> errs::Error {
    return user == "acc1" ? errs::New("engine down") : nullptr;
  };
  auto err = loginOmbrix(inst_, "acc1", "tok", "t1");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::Text(err), "engine down");
}

TEST_F(RuntimeTest, AccountBAfterARebuildsTheConfigurationAndTheBridge) {
  ASSERT_EQ(loginOmbrix(inst_, "accA", "tA", "t1"), nullptr);
  // Keeping this pointer keeps the old bridge alive, so the new one cannot land at the same
  // address and the comparison below is reliable.
  auto bridgeA = bridge();
  const std::string dirA = dbPath();
  // The sign-out clears the configured mark, which makes the next sign-in build the configuration
  // and bridge afresh.
  ASSERT_EQ(logoutOmbrixLocal(inst_.get(), "t2"), nullptr);
  EXPECT_FALSE(inited());
  ASSERT_EQ(loginOmbrix(inst_, "accB", "tB", "t3"), nullptr);
  EXPECT_NE(dbPath(), dirA);
  EXPECT_EQ(dbPath(), platform::ResolveCoreDBPathForNode(platform::kAccountDirPrefix, "n1", "accB"));
  EXPECT_NE(bridge(), bridgeA);
  EXPECT_EQ(inst_->userCtx->Info()->GetIMConfig()->DataDir, platform::AccountDatabaseDir(dbPath()));
  // The selected account follows the sign-in, although the core was created for "acc1".
  EXPECT_EQ(inst_->selectAccountId(), "accB");
}

TEST_F(RuntimeTest, MovingAConfiguredEngineToAnotherAccountUnInitialisesIt) {
  // With no account selected there is no database path yet, so configuring is refused. Binding has
  // to come first, as the next two calls show.
  auto unbound = core::NewCore(cfgFor("n1", ""))->Inst();
  EXPECT_EQ(errs::Text(ensureOmbrixInited(unbound)), "dbPath empty; bind account before InitSDK");
  ASSERT_EQ(bindOmbrixDBPathForAccount(inst_, "accA"), nullptr);
  ASSERT_EQ(ensureOmbrixInited(inst_), nullptr);
  {
    std::unique_lock lock(inst_->mu);
    // Set by hand, so that clearing it on the move to another account can be seen.
    inst_->loggedIn = true;
  }
  ASSERT_NE(inst_->userCtx->Info()->GetIMConfig(), nullptr);
  ASSERT_EQ(bindOmbrixDBPathForAccount(inst_, "accA"), nullptr);
  EXPECT_TRUE(inited()) << "the same directory changes nothing";
  // Trimmed to "accB", which gives a new directory. The marks and the engine's configuration still
  // belong to accA's directory, so they are dropped and have to be built again.
  ASSERT_EQ(bindOmbrixDBPathForAccount(inst_, " accB "), nullptr);
  EXPECT_FALSE(inited());
  EXPECT_FALSE(loggedIn());
  EXPECT_EQ(inst_->userCtx->Info()->GetIMConfig(), nullptr);
  EXPECT_EQ(inst_->selectAccountId(), "accB");
}

TEST_F(RuntimeTest, DirectoryFailureStopsBeforeAnythingIsInstalled) {
  ASSERT_EQ(bindOmbrixDBPathForAccount(inst_, "acc1"), nullptr);
  // Puts a plain file at the path of the database directory, so creating the directory fails. The
  // temporary stream closes at the end of the statement.
  std::ofstream(platform::AccountDatabaseDir(dbPath())) << "a file where the directory belongs";
  auto err = ensureOmbrixInited(inst_);
  ASSERT_NE(err, nullptr);
  // Only the prefix is compared, because the rest of the text comes from the system.
  EXPECT_NE(errs::Text(err).find("mkdir dataDir: "), std::string::npos) << errs::Text(err);
  EXPECT_EQ(bridge(), nullptr);
  EXPECT_FALSE(inited());
  // The directories come before the bridge and the engine's configuration, so a failure here
  // leaves nothing half installed.
  EXPECT_EQ(inst_->userCtx->Info()->GetIMConfig(), nullptr);
  // A null instance is reported as an error rather than dereferenced.
  EXPECT_EQ(errs::Text(ensureOmbrixInited(nullptr)), "core instance nil");
}

TEST_F(RuntimeTest, LocalSignOutCases) {
  // Signed in: the engine is signed out and everything forgotten.
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  {
    // Completes the platform sign-in that loginOmbrix leaves to its caller, so there is something
    // for the sign-out to clear.
    std::unique_lock lock(inst_->mu);
    inst_->loggedIn = true;
    inst_->accountID = "acc1";
  }
  ASSERT_EQ(logoutOmbrixLocal(inst_.get(), "t2"), nullptr);
  EXPECT_EQ(Script().logouts, std::vector<std::string>{"acc1"});
  EXPECT_FALSE(inited());
  EXPECT_FALSE(loggedIn());
  EXPECT_EQ(inst_->getConnStatus(), 3);
  {
    std::shared_lock lock(inst_->mu);
    EXPECT_EQ(inst_->accountID, "");
  }
  // Not configured: only the mark and the account go.
  {
    // The first case left ombrixInited false; setting only these two fields gives a signed-in mark
    // without a configured engine.
    std::unique_lock lock(inst_->mu);
    inst_->loggedIn = true;
    inst_->accountID = "acc1";
  }
  ASSERT_EQ(logoutOmbrixLocal(inst_.get(), "t3"), nullptr);
  EXPECT_FALSE(loggedIn());
  // Still one: the engine was not asked a second time.
  EXPECT_EQ(Script().logouts.size(), 1u);
  // A null instance counts as success and leaves a single log entry with the operation id.
  EXPECT_EQ(logoutOmbrixLocal(nullptr, "t4"), nullptr);
  EXPECT_EQ(EntriesWith("logoutOmbrixLocal skip reason=coreInstNil operationID=t4").size(), 1u);
}

TEST_F(RuntimeTest, FailedEngineSignOutLeavesTheInstanceAsItWas) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "tok", "t1"), nullptr);
  {
    std::unique_lock lock(inst_->mu);
    inst_->loggedIn = true;
    inst_->accountID = "acc1";
  }
  // The engine refuses, so it may still be running for acc1. Marks and account stay, which keeps
  // the instance in step with the engine and allows another attempt.
  Script().logoutResult = [] { return errs::New("disk busy"); };
  auto err = logoutOmbrixLocal(inst_.get(), "t2");
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(inited());
  EXPECT_TRUE(loggedIn());
  // Taken after the two readers above, which lock the same mutex themselves.
  std::shared_lock lock(inst_->mu);
  EXPECT_EQ(inst_->accountID, "acc1");
}

TEST_F(RuntimeTest, SignOutWhileSigningInKeepsTheEngineAndItsConfiguration) {
  // Built by hand, since this case needs an engine that can claim to be signing in.
  auto session = std::make_shared<SigningInUserContext>();
  auto inst = std::make_shared<core::CoreInstance>(session, "00000001");
  inst->cfg = cfgFor("n1", "acc1");
  {
    std::unique_lock lock(inst->mu);
    inst->ombrixInited = true;
    inst->loggedIn = true;
    inst->accountID = "acc1";
  }
  // In this state the sign-out drops the signed-in mark and the account but does not call the
  // engine, and ombrixInited stays true.
  session->signingIn = true;
  ASSERT_EQ(logoutOmbrixLocal(inst.get(), "t1"), nullptr);
  std::shared_lock lock(inst->mu);
  EXPECT_TRUE(inst->ombrixInited);
  EXPECT_FALSE(inst->loggedIn);
  EXPECT_EQ(inst->accountID, "");
  EXPECT_EQ(session->logouts, 0);
}

TEST_F(RuntimeTest, CoreSignInGoesThroughTheInstalledRuntime) {
  // Without this the functions in core have no runtime to forward to. The other sign-in tests call
  // the runtime directly; here the core's own entry points are used.
  Install();
  ASSERT_EQ(core::loginOmbrix(core_.get(), "acc1", "tok", "t1"), nullptr);
  EXPECT_EQ(dbPath(), platform::ResolveCoreDBPathForNode(platform::kAccountDirPrefix, "n1", "acc1"));
  EXPECT_NE(bridge(), nullptr);
  ASSERT_EQ(core::logoutOmbrixLocal(core_.get(), "t2"), nullptr);
  EXPECT_FALSE(inited());
}

TEST_F(RuntimeTest, LocalSelfUserFallsBackToTheSavedSignIn) {
  // No account is bound yet, so there is no self user to report.
  EXPECT_FALSE(localSelfUser(*inst_));
  {
    std::unique_lock lock(inst_->mu);
    // The blanks are trimmed, as the plain "acc1" below shows.
    inst_->accountID = " acc1 ";
  }
  auto bare = localSelfUser(*inst_);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->UserID, "acc1");
  // With neither a saved sign-in nor a cache, the user has an id and an empty nickname.
  EXPECT_EQ(bare->Nickname, "");

  session::LoginedAccountEntry e;
  e.NodeId = "n1";
  e.AccountId = "acc1";
  session::PersistedAccount a;
  // The saved account carries blanks as well and must still match, under node "n1" of this
  // instance's configuration.
  a.AccountId = " acc1 ";
  a.Nickname = "Saved Nick";
  a.Avatar.providerId = "p1";
  a.Avatar.objectKey = "k1";
  e.Account = a;
  ASSERT_EQ(session::UpsertLoginedEntry(e, true), nullptr);
  auto saved = localSelfUser(*inst_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Nickname, "Saved Nick");
  EXPECT_EQ(saved->AvatarProviderId, "p1");
  EXPECT_EQ(saved->AvatarObjectKey, "k1");

  core::accountCache cache;
  // Matches the bound account, so the cache is used from here on. The face of the current space
  // then supplies the name and avatar in place of the saved ones.
  cache.Info.accountId = "acc1";
  {
    std::unique_lock lock(inst_->mu);
    inst_->accountCacheValue = cache;
    inst_->spaceId = "s1";
  }
  std::string askedSpace;
  core::SetLookupSelfSpaceMemberFace([&](core::CoreInstance&, const std::string& space) {
    // Notes which space is asked for; it must be the instance's "s1". The lambda refers to this
    // local, so TearDown removes it.
    askedSpace = space;
    core::SelfSpaceFace f;
    f.found = true;
    f.nickname = "Space Nick";
    f.avatar.providerId = "p2";
    f.avatar.objectKey = "k2";
    return f;
  });
  auto cached = localSelfUser(*inst_);
  ASSERT_TRUE(cached);
  EXPECT_EQ(askedSpace, "s1");
  EXPECT_EQ(cached->Nickname, "Space Nick");
  EXPECT_EQ(cached->AvatarObjectKey, "k2");
}

TEST_F(RuntimeTest, ErrorHelpers) {
  EXPECT_TRUE(isLoginRepeatError(sdkerrs::ErrLoginRepeat()));
  // Added context must not hide the code; the next line shows that a different code is not taken
  // for a repeat.
  EXPECT_TRUE(isLoginRepeatError(errs::WrapMsg(sdkerrs::ErrLoginRepeat(), "login")));
  EXPECT_FALSE(isLoginRepeatError(errs::NewCodeError(10101, "other")));
  EXPECT_FALSE(isLoginRepeatError(nullptr));

  // Three forms mean "no record": the one from sqlite, the one from errs, and an error with code
  // 1004, here wrapped in context. A disk error or a null error does not.
  EXPECT_TRUE(isLocalRecordNotFound(sqlite::ErrNotFound()));
  EXPECT_TRUE(isLocalRecordNotFound(errs::ErrRecordNotFound()));
  EXPECT_TRUE(isLocalRecordNotFound(errs::WrapMsg(errs::NewCodeError(1004, "RecordNotFoundError"), "get")));
  EXPECT_FALSE(isLocalRecordNotFound(errs::New("disk I/O error")));
  EXPECT_FALSE(isLocalRecordNotFound(nullptr));

  // A missing record is normal for optional data and is logged at Info, with the detail appended.
  // Another error is logged at Warn, and a null error leaves no entry.
  logOptionalLocalErr(inst_.get(), "t1", "load face", errs::ErrRecordNotFound(), "spaceId=s1");
  logOptionalLocalErr(inst_.get(), "t1", "load marks", errs::New("disk I/O error"), "");
  logOptionalLocalErr(inst_.get(), "t1", "load none", nullptr, "");
  auto skipped = EntriesWith("load face skipped no local record spaceId=s1");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, vylog::Level::Info);
  auto failed = EntriesWith("load marks failed err=disk I/O error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, vylog::Level::Warn);
  EXPECT_TRUE(EntriesWith("load none").empty());

  // Works without an instance, so a failure can be logged before there is one.
  logOmbrixError(nullptr, "t2", "ping", errs::New("boom"));
  EXPECT_EQ(EntriesWith("ping err=boom").size(), 1u);

  // Null gives an error instead of JSON. For a real response the exact text is compared, so the
  // field names and their order are part of the check.
  EXPECT_EQ(errs::Text(marshalAuthActionSuccess(nullptr).error()), "nil action");
  transport::AuthActionResp resp;
  resp.action = "LOGIN_SUCCESS";
  resp.actionData = {{"accountId", "a1"}};
  EXPECT_EQ(marshalAuthActionSuccess(&resp).value(), R"({"action":"LOGIN_SUCCESS","actionData":{"accountId":"a1"}})");
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
