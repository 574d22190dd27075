// A scripted engine session: sign-ins are journaled in order, can be made to fail, and sign-outs
// can run a callback (e.g. one that calls back into the manager).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omb_rix_sdk_callback/user_context.h"
#include "vylog/memory_hook.h"

namespace pc::testing {

class ScriptedUserContext : public api_impl::engine::StatusOnlyUserContext {
 public:
  errs::Error Login(const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& token) override;
  errs::Error Logout(const ccontext::ContextPtr& ctx, bool isTokenValid) override;
  std::string lastToken;
  std::string lastSpace;
  int logouts = 0;
  void SetSpaceId(const std::string& spaceId) override {
    lastSpace = spaceId;
    StatusOnlyUserContext::SetSpaceId(spaceId);
  }
};

// Process-wide script of the fake engine.
struct EngineScript {
  std::vector<std::string> logins;   // user ids in sign-in order
  std::vector<std::string> logouts;  // user ids (or "") in sign-out order
  std::function<errs::Error(const std::string& user)> loginResult;
  std::function<void()> onLogout;
  // When set and it answers an error, the sign-out fails with it and the session stays signed in.
  std::function<errs::Error()> logoutResult;
  std::vector<std::shared_ptr<ScriptedUserContext>> made;
};
EngineScript& Script();
// Installs the fake as the engine factory with an empty script.
void InstallFakeEngine();

// A client environment (type 2, "prod") in a fresh temporary base directory with the shared
// store open, the fake engine installed and a memory hook on the process logger.
class CoreEnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Waits for the business log and returns the captured entries.
  std::vector<vylog::Entry> Entries();
  // The entries whose message contains `text`.
  std::vector<vylog::Entry> EntriesWith(std::string_view text);

  std::filesystem::path base_;
  std::shared_ptr<vylog::MemoryHook> hook_;
};

// Saves a valid sign-in (entry and slot tokens).
void SaveSignIn(const std::string& node, const std::string& account, bool selected,
                const std::string& accessToken = "atk", const std::string& refreshToken = "rtk");

}  // namespace pc::testing
