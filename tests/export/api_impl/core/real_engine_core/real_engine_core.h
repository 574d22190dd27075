// A core instance over the real session engine (account "acc1" of node "n1") against a development
// node in the test process: the node's token pair is the saved sign-in, the platform and messaging
// calls go to the node over mutual TLS, refreshes run at once, and the host listener records every
// event. Start() prepares it; the engine signs in with loginOmbrix(inst, "acc1", kStartAccessToken, ...).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "export/api_impl/core/instance/core.h"
#include "listener_fakes.h"
#include "omb_rix_sdk/user_context.h"
#include "tools/devnode/dev_node.h"
#include "tools/errs/errs.h"

namespace pc::testing {

// Records host events and lets the test wait for the n-th one of a name.
class WaitingListener : public listener_test::RecordingListener {
 public:
  WaitingListener();
  bool WaitCount(const std::string& name, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  size_t count(const std::string& name) const;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

inline constexpr const char* kStartAccessToken = "atk-start";

struct RealEngineOptions {
  // The engine's report of the foreground or background state to the server (default: none sent).
  std::function<errs::Error(bool isBackground)> onBackgroundReport;
  // The engine's clock (its queues, connection and waits); the default clock when empty.
  std::shared_ptr<timer::Clock> clock;
};

class RealEngineCore {
 public:
  // Within a CoreEnvTest, after its SetUp. Empty on success, else what failed.
  std::string Start(RealEngineOptions options = {});
  // Signs the engine out and stops the node; safe after a failed Start.
  void Stop();

  devnode::DevNode node;
  listener_test::ActiveCoreScope active;
  std::shared_ptr<omb_rix_sdk::UserContext> engine;
  api_impl::core::CoreInstancePtr inst;
  api_impl::core::CorePtr core;
  std::shared_ptr<WaitingListener> host = std::make_shared<WaitingListener>();
};

}  // namespace pc::testing
