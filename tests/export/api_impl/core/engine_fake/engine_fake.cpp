/*
 * Stands in for the real engine so that tests can script sign-ins and sign-outs, and gives each
 * test a private store on disk. The installed factory makes ScriptedUserContext sessions and files
 * each one in a process-wide script, which the sessions consult and add to on every sign-in and
 * sign-out. InstallFakeEngine starts that script afresh, so a test sets its scripted results after
 * SetUp has run. Log lines caught by the hook are read back through Entries.
 */
#include "engine_fake.h"

#include <cstdlib>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/secure/credential_key.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "pkg/kvstore/store.h"
#include "vylog/biz/biz.h"
#include "vylog/vylog.h"

namespace pc::testing {

EngineScript& Script() {
  static EngineScript s;
  return s;
}

errs::Error ScriptedUserContext::Login(const ccontext::ContextPtr& ctx, const std::string& userID,
                                       const std::string& token) {
  // Journaled before the script decides, so a refused sign-in is listed too, while lastToken keeps
  // its previous value.
  Script().logins.push_back(userID);
  if (Script().loginResult) {
    if (auto err = Script().loginResult(userID)) return err;
  }
  lastToken = token;
  return StatusOnlyUserContext::Login(ctx, userID, token);
}

errs::Error ScriptedUserContext::Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) {
  ++logouts;
  // The user is read before the base class signs out. onLogout also runs before that, even if
  // logoutResult then refuses the sign-out.
  Script().logouts.push_back(LoginUserID());
  if (Script().onLogout) Script().onLogout();
  if (Script().logoutResult) {
    if (auto err = Script().logoutResult()) return err;
  }
  return StatusOnlyUserContext::Logout(ctx, isTokenValid);
}

void InstallFakeEngine() {
  Script() = EngineScript{};
  api_impl::engine::SetUserContextFactory([] {
    auto c = std::make_shared<ScriptedUserContext>();
    Script().made.push_back(c);
    return c;
  });
}

void CoreEnvTest::SetUp() {
  char tmpl[] = "/tmp/pc-core-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  base_ = tmpl;
  platform::AppEnv env;
  env.baseDir = base_.string();
  env.machId = "m1";
  env.machPlat = "OSX";
  env.appEnvType = 2;
  // The store directory and the key provider's directory below come from this environment, so it
  // must be set first.
  ASSERT_EQ(platform::InitAppEnv(&env), nullptr);
  kv::SetEnvTypeSource([] { return 2; });
  ASSERT_EQ(kvstore::GenSharedKvStore(platform::GetSharedKvStoreDir()), nullptr);
  secure::SetKeyProvider(std::make_shared<secure::FileCredentialKeyProvider>(platform::GetAppSharedDir(), "prod"));
  InstallFakeEngine();
  hook_ = std::make_shared<vylog::MemoryHook>();
  vylog::AddHook(hook_);
}

void CoreEnvTest::TearDown() {
  biz::Flush();
  vylog::ResetToDefault();
  kvstore::CloseCurrent();
  secure::SetKeyProvider(nullptr);
  kv::SetEnvTypeSource(nullptr);
  api_impl::engine::SetUserContextFactory(nullptr);
  std::filesystem::remove_all(base_);
}

std::vector<vylog::Entry> CoreEnvTest::Entries() {
  biz::Flush();
  return hook_->Entries();
}

std::vector<vylog::Entry> CoreEnvTest::EntriesWith(std::string_view text) {
  std::vector<vylog::Entry> out;
  for (auto& e : Entries()) {
    if (e.Message.find(text) != std::string::npos) out.push_back(e);
  }
  return out;
}

void SaveSignIn(const std::string& node, const std::string& account, bool selected, const std::string& accessToken,
                const std::string& refreshToken) {
  // A failed ASSERT returns from this helper alone; the calling test runs on, already marked as
  // failed.
  ASSERT_EQ(session::SaveSlotTokens(node, account, accessToken, refreshToken), nullptr);
  session::LoginedAccountEntry e;
  e.NodeId = node;
  e.AccountId = account;
  e.Selected = selected;
  ASSERT_EQ(session::UpsertLoginedEntry(e, selected), nullptr);
}

}  // namespace pc::testing
