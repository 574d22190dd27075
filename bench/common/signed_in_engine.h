// For benchmarks that need a signed-in account: the test helpers' client environment, core and
// session engine against a development node in the benchmark's process, account "acc1" signed in
// and connected. Only for programs that link the test helpers (real_engine_core).
#pragma once

#include <functional>
#include <string>

#include "engine_fake.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "real_engine_core.h"
#include "vylog/vylog.h"

namespace pc_bench {

// The test environment, set up outside a test. The tests' memory capture of every log line is
// dropped again: no library user has it, and over a long run it costs time and grows without end.
class BenchCoreEnv : public pc::testing::CoreEnvTest {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    pc::vylog::ResetToDefault();
  }
};

// Sets up the environment, runs `beforeStart` (hooks that must be in place before the engine
// starts), starts the core and signs the engine in; empty when connected, else what failed.
inline std::string SignInBenchEngine(BenchCoreEnv& env, pc::testing::RealEngineCore& real,
                                     const std::function<void()>& beforeStart = {}) {
  env.Up();
  if (::testing::Test::HasFatalFailure()) return "environment set-up failed";
  if (beforeStart) beforeStart();
  std::string error = real.Start();
  if (!error.empty()) return error;
  if (auto err =
          pc::api_impl::engine_runtime::loginOmbrix(real.inst, "acc1", pc::testing::kStartAccessToken, "t-login"))
    return pc::errs::Text(err);
  if (!real.host->WaitCount("OnConnectionConnected", 1)) return "not connected";
  return {};
}

// A program's one world (a class with `error` and a private `Start()` returning it, which befriends
// this function), made on first use and never destroyed, so every case of the run shares it.
template <class World>
World& TheWorld() {
  static World* w = [] {
    auto* made = new World();
    made->error = made->Start();
    return made;
  }();
  return *w;
}

}  // namespace pc_bench
