/*
 * Builds cores for listener tests, decides which core the boundary sees as active, and records
 * what reaches a listener or the log. The active core is a single global behind a mutex, so it is
 * shared by all threads and by scopes that overlap in time. Events are delivered from queues, so a
 * test drains those queues before it reads a recorder or counts log lines.
 */
#include "listener_fakes.h"

#include "export/api_impl/listener/host/event_queues.h"
#include "export/pc_impl/active_core.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "vylog/biz/biz.h"
#include "vylog/vylog.h"

namespace pc::listener_test {
namespace {

std::mutex g_activeMu;
api_impl::core::CorePtr g_active;

pc_impl::ActiveCore ActiveSource() {
  // Both reads happen under one lock, so the core and its pointer text belong together; an empty
  // result stands for no active core.
  std::lock_guard lock(g_activeMu);
  if (!g_active) return {};
  return {g_active, g_active->PtrText()};
}

}  // namespace

api_impl::core::CorePtr MakeCore(const std::string& node, const std::string& account, bool loggedIn) {
  return MakeCore(std::make_shared<api_impl::engine::StatusOnlyUserContext>(), "c0ffee00", nullptr, node, account,
                  loggedIn);
}

api_impl::core::CorePtr MakeCore(api_impl::engine::UserContextPtr session, const std::string& coreId,
                                 std::shared_ptr<api_intf::IntfListener> host, const std::string& node,
                                 const std::string& account, bool loggedIn) {
  auto inst = std::make_shared<api_impl::core::CoreInstance>(std::move(session), coreId);
  auto cfg = std::make_shared<api_impl::core::CoreCfg>();
  cfg->selectNodeId = node;
  cfg->selectAccountId = account;
  inst->cfg = cfg;
  inst->accountID = account;
  inst->loggedIn = loggedIn;
  inst->listener = std::move(host);
  inst->instanceListenerQueue = queue::MakeAsyncSerialQueue();
  return std::make_shared<api_impl::core::Core>(inst);
}

ActiveCoreScope::ActiveCoreScope() { pc_impl::SetActiveCoreSource(&ActiveSource); }
ActiveCoreScope::~ActiveCoreScope() {
  // The global holds a shared reference, so without this the last core set would outlive the
  // scope.
  Set(nullptr);
  pc_impl::SetActiveCoreSource(nullptr);
}
void ActiveCoreScope::Set(const api_impl::core::CorePtr& core) {
  std::lock_guard lock(g_activeMu);
  g_active = core;
}

void RecordingListener::Record(const char* name, const std::string& payload) {
  Event ev{name, payload, std::this_thread::get_id()};
  {
    // The lock covers only the append. The hook runs after it, so a hook may block or throw while
    // another thread reads Events(), and the event is already recorded by then.
    std::lock_guard lock(mu_);
    events_.push_back(ev);
  }
  if (hook) hook(ev);
}

std::vector<Event> RecordingListener::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingListener::Names() const {
  std::vector<std::string> out;
  for (const auto& e : Events()) out.push_back(e.name);
  return out;
}

void Drain(const std::vector<api_impl::core::CoreInstancePtr>& insts) {
  // Instance events can queue app events and the other way round: settle both twice.
  for (int round = 0; round < 2; ++round) {
    for (const auto& inst : insts) {
      queue::AsyncSerialQueuePtr q;
      {
        // Only the pointer is copied under the instance lock. Waiting with the lock held could
        // deadlock with a queued task that needs it.
        std::shared_lock lock(inst->mu);
        q = inst->instanceListenerQueue;
      }
      if (q) q->WaitIdle();
    }
    api_impl::listener::ensureAppListenerQueue()->WaitIdle();
  }
}

LogCapture::LogCapture() : hook_(std::make_shared<vylog::MemoryHook>()) {
  vylog::Init(vylog::Level::Trace, "ParlovaCore", nullptr, {hook_});
}

LogCapture::~LogCapture() {
  // Flushed before the reset, so buffered business lines still go to this capture.
  biz::Flush();
  vylog::ResetToDefault();
}

std::vector<std::string> LogCapture::Messages() const {
  biz::Flush();
  std::vector<std::string> out;
  for (const auto& e : hook_->Entries()) out.push_back(e.Message);
  return out;
}

std::vector<std::pair<vylog::Level, std::string>> LogCapture::Matching(const std::string& part) const {
  biz::Flush();
  std::vector<std::pair<vylog::Level, std::string>> out;
  for (const auto& e : hook_->Entries()) {
    if (e.Message.find(part) != std::string::npos) out.emplace_back(e.level, e.Message);
  }
  return out;
}

}  // namespace pc::listener_test
