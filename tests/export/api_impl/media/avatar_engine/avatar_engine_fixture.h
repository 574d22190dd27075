// A core over the real session engine against the development node, with the avatar calls and the
// local object download installed, avatars seeded in the node's object store, and sinks that record
// the order in which callers are answered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../../avatar_abi/avatar_objects.h"
#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "engine_fake.h"
#include "export/api_impl/media/avatar_cache/avatar_download.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/avatar_cache/avatar_inflight.h"
#include "export/api_impl/media/avatar_cache/avatar_memo.h"
#include "export/api_impl/media/avatar_cache/install.h"
#include "export/api_impl/media/object_local_download/install.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "pkg/executor/executor.h"
#include "real_engine_core.h"
#include "tools/devnode/object_store.h"

namespace pc::api_impl::avatar_cache::engine_testing {

using nlohmann::json;
inline constexpr const char* kStoreProvider = avatar_abi::kProvider;

struct AvatarAnswer {
  std::string caller;
  bool ok = false;
  int32_t code = 0;
  std::string data;
};

// The answers of several callers in the order they came.
class AvatarAnswers {
 public:
  api_intf::RltCallbackPtr Sink(std::string caller) { return std::make_shared<Sink_>(this, std::move(caller)); }
  bool WaitCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return answers_.size() >= n; });
  }
  std::vector<AvatarAnswer> All() {
    std::lock_guard lk(mu_);
    return answers_;
  }

 private:
  class Sink_ : public api_intf::IRltCallback {
   public:
    Sink_(AvatarAnswers* to, std::string caller) : to_(to), caller_(std::move(caller)) {}
    void OnError(int32_t code, const std::string&, const std::string& message, const std::string&) override {
      to_->Add({caller_, false, code, message});
    }
    void OnSuccess(const std::string& data) override { to_->Add({caller_, true, 0, data}); }

   private:
    AvatarAnswers* to_;
    std::string caller_;
  };
  void Add(AvatarAnswer a) {
    {
      std::lock_guard lk(mu_);
      answers_.push_back(std::move(a));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<AvatarAnswer> answers_;
};

using avatar_abi::Gif;
using avatar_abi::Jpeg;
using avatar_abi::ReadAll;

class AvatarEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    object_providers::clearProviderMemory();
    Install();
    object_local_download::Install();
  }
  void TearDown() override {
    Store().ReleaseHeld();
    real_.node.auth().ReleaseHeld();
    executor::Shared().WaitFor([](const executor::Stats& s) { return s.idle == s.alive; }, std::chrono::seconds(60));
    testing_hooks::SetAvatarSharedDirSource(nullptr);
    kAvatarDownloadMaxBytes.store(10 * 1024 * 1024);
    real_.Stop();
    CoreEnvTest::TearDown();
  }

  devnode::ObjectStore& Store() { return real_.node.objects(); }

  std::string Seed(const std::string& id, const std::string& plain) {
    return avatar_abi::SeedObject(Store(), id, plain);
  }
  size_t Gets(const std::string& id) { return avatar_abi::ObjectGets(Store(), id); }

  static std::string Params(const std::string& provider, const std::string& key) {
    return json{{"providerId", provider}, {"objectKey", key}}.dump();
  }
  // GetAvatar of the core; returns once the call is answered or has joined a download.
  void Call(AvatarAnswers& answers, const std::string& caller, const std::string& provider, const std::string& key,
            const core::CorePtr& core = nullptr) {
    (core ? core : real_.core)->GetAvatar(Params(provider, key), "t-" + caller, answers.Sink(caller));
  }
  AvatarAnswer CallOnce(const std::string& provider, const std::string& key, const core::CorePtr& core = nullptr) {
    AvatarAnswers answers;
    Call(answers, "one", provider, key, core);
    EXPECT_TRUE(answers.WaitCount(1));
    auto all = answers.All();
    return all.empty() ? AvatarAnswer{"one", false, -1, "<no answer>"} : all.front();
  }

  // The download task of the next avatar waits, before any object request, until ReleaseGate():
  // the node's token has moved on, so the provider list is refused until a refresh that is held.
  // Neither memory nor the stored snapshot knows the node's providers: the next use fetches them.
  static void ForgetProviders() {
    object_providers::clearProviderMemory();
    (void)kv::Delete(kv::kScopeObjectProviders, "n1");
  }

  void HoldNextDownloadAtTheProviders() {
    ForgetProviders();
    real_.node.auth().SetTokens("atk-moved-on-" + std::to_string(++gates_), real_.node.auth().RefreshToken());
    real_.node.auth().ScriptRefresh({devnode::RefreshStep::Held()});
  }
  bool WaitGateHeld() { return real_.node.auth().WaitHeld(static_cast<size_t>(gates_)); }
  void ReleaseGate() { real_.node.auth().ReleaseHeld(); }

  std::filesystem::path AvatarDirPath() const { return std::filesystem::path(avatarSaveDir()); }
  std::vector<std::string> LeftOverTemps() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(AvatarDirPath(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".tmp") || name.find(".dec-") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // Neither memory nor the shared store knows the reference.
  static bool Forgotten(const std::string& provider, const std::string& key) {
    return lookupAvatarLocalPathByKey(avatarCacheKey(provider, key)).empty() &&
           !kv::GetBytes(kv::kScopeAvatarCache, avatarCacheKey(provider, key)).has_value();
  }
  bool LoggedWith(const std::string& text) { return !EntriesWith(text).empty(); }

  pc::testing::RealEngineCore real_;
  int gates_ = 0;
};

}  // namespace pc::api_impl::avatar_cache::engine_testing
