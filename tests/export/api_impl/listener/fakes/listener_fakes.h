// Test doubles for the host-listener areas.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/intf_listener.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "vylog/memory_hook.h"

namespace pc::listener_test {

// A core with an instance, its own event queue and the slot (node, account); signed in when
// `loggedIn` (marked, engine not initialised).
api_impl::core::CorePtr MakeCore(const std::string& node, const std::string& account, bool loggedIn = true);
// The same over a given engine session and instance id, reporting to `host` (may be null).
api_impl::core::CorePtr MakeCore(api_impl::engine::UserContextPtr session, const std::string& coreId,
                                 std::shared_ptr<api_intf::IntfListener> host, const std::string& node,
                                 const std::string& account, bool loggedIn = true);

// The boundary's active core for the lifetime of the object (null: none). Installs the lookup on
// construction and removes it on destruction.
class ActiveCoreScope {
 public:
  ActiveCoreScope();
  ~ActiveCoreScope();
  void Set(const api_impl::core::CorePtr& core);
};

struct Event {
  std::string name;
  std::string payload;
  std::thread::id thread;
};

// Records every event; `hook` (when set) runs inside each delivery.
class RecordingListener : public api_intf::IntfListener {
 public:
#define PC_LISTENER_EVENT(name, code, dropLine, payloadFormat, payloadNonEmptyOnly) \
  void name(const std::string& payload, const std::string&) override { Record(#name, payload); }
#include "export/api_intf/listener_events.def"
  std::string OnAppInfoRequested(const std::string& payload, const std::string&) override {
    Record("OnAppInfoRequested", payload);
    return "answer";
  }

  std::vector<Event> Events() const;
  std::vector<std::string> Names() const;
  std::function<void(const Event&)> hook;

 private:
  void Record(const char* name, const std::string& payload);
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Waits until the instance queues of `insts` and the app queue have nothing left to run.
void Drain(const std::vector<api_impl::core::CoreInstancePtr>& insts);

// Captures every log line from construction on; restores the default logger on destruction.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Messages of all lines so far (business lines flushed first).
  std::vector<std::string> Messages() const;
  // Lines whose message contains `part`, with their level.
  std::vector<std::pair<vylog::Level, std::string>> Matching(const std::string& part) const;

 private:
  std::shared_ptr<vylog::MemoryHook> hook_;
};

}  // namespace pc::listener_test
