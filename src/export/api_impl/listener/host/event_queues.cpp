#include "export/api_impl/listener/host/event_queues.h"

#include <array>
#include <chrono>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/guard/space_filter.h"
#include "export/api_impl/listener/host/active_instance.h"
#include "export/api_impl/listener/host/emit_log.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/ccontext/trim.h"
#include "pkg/timer/clock.h"
#include "vylog/biz/biz.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::listener {
namespace {

constexpr std::string_view kMessageReceived = "OnMessageReceived";

std::mutex g_appMu;
// Never destroyed: tasks still running while the process exits read it.
queue::AsyncSerialQueuePtr& appQueueSlot() {
  static auto* slot = new queue::AsyncSerialQueuePtr();
  return *slot;
}

// Events that belong to the account rather than the space the host shows: never space-filtered.
bool passesEverySpace(std::string_view name) {
  return name == "OnJoinedSpaceChanged" || name == "OnAccountInfoChanged" || name == kMessageReceived;
}

thread_local bool t_onInstanceQueue = false;

// Marks the running task as an instance-queue event for its duration.
struct InstanceQueueTaskMark {
  InstanceQueueTaskMark() { t_onInstanceQueue = true; }
  ~InstanceQueueTaskMark() { t_onInstanceQueue = false; }
  InstanceQueueTaskMark(const InstanceQueueTaskMark&) = delete;
  InstanceQueueTaskMark& operator=(const InstanceQueueTaskMark&) = delete;
};

queue::AsyncSerialQueuePtr instanceQueue(const core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.instanceListenerQueue;
}

// Calls the instance's host listener with the event.
void deliverToListener(const core::CoreInstancePtr& inst, std::string_view queueName, std::string_view name,
                       const std::string& payload, const ListenerCall& call) {
  if (!call || !inst) return;
  auto listener = currentListener(*inst);
  if (!listener) {
    logListenerEmit(*inst, "dropNil", queueName, name, payload.size(), 0);
    return;
  }
  logListenerEmit(*inst, "run", queueName, name, payload.size(), 0);
  auto clock = timer::DefaultClock();
  const auto start = clock->Now();
  call(listener);
  const auto costMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
  logListenerEmit(*inst, "done", queueName, name, payload.size(), static_cast<int64_t>(costMs));
}

// Hands the events held before the first listener to it, in order, ahead of anything newer.
void deliverHeldEvents(const core::CoreInstancePtr& inst, const ListenerPtr& listener) {
  for (auto& held : inst->takeHeldEvents()) {
    logListenerEmit(*inst, "run", kQueueInstance, held.name, held.payload.size(), 0);
    // They are already taken: one failing host call must not lose the ones behind it.
    try {
      held.call(listener);
    } catch (...) {
      logListenerEmit(*inst, "failed", kQueueInstance, held.name, held.payload.size(), 0);
      continue;
    }
    logListenerEmit(*inst, "done", kQueueInstance, held.name, held.payload.size(), 0);
  }
}

// An instance event raised before the host set its first listener (the session restore runs
// inside InitSdk, before the host can) is held for it; after that, no listener drops it.
void deliverInstanceEvent(const core::CoreInstancePtr& inst, std::string_view name, const std::string& payload,
                          const ListenerCall& call) {
  if (!call || !inst) return;
  auto listener = currentListener(*inst);
  if (!listener && inst->holdUntilFirstListener({std::string(name), payload, call})) {
    logListenerEmit(*inst, "hold", kQueueInstance, name, payload.size(), 0);
    return;
  }
  if (!listener) listener = currentListener(*inst);
  if (listener) deliverHeldEvents(inst, listener);
  deliverToListener(inst, kQueueInstance, name, payload, call);
}

// Runs an instance-queue event with activity decided again now. A new message of an instance that
// is not active now goes out tagged with its own account, whatever was active when it was queued,
// so the host never files it under the account it shows; other events of such an instance are
// dropped.
void runInstanceQueueEvent(const core::CoreInstancePtr& inst, std::string_view name, const std::string& payload,
                           const ListenerCall& call, bool queuedInactive) {
  if (!call || !inst) return;
  if (isActiveCore(*inst)) return deliverInstanceEvent(inst, name, payload, call);
  if (name != kMessageReceived) {
    logListenerEmit(*inst, "dropInactive", kQueueInstance, name, payload.size(), 0);
    return;
  }
  std::string enriched = enrichInactiveMessageNotifyPayload(*inst, payload);
  if (!queuedInactive) logListenerEmit(*inst, "inactiveNotify", kQueueInstance, name, enriched.size(), 0);
  const ListenerCall tagged = [enriched](const ListenerPtr& l) { l->OnMessageReceived(enriched, ""); };
  deliverInstanceEvent(inst, name, enriched, tagged);
}

}  // namespace

bool waitInstanceEventsDelivered(const core::CoreInstance& inst, std::chrono::milliseconds limit) {
  // A host call made from inside a listener callback runs on the queue's only worker: the marker
  // could never run before this call returns.
  if (t_onInstanceQueue) return false;
  auto q = instanceQueue(inst);
  if (!q) return true;
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  if (q->Dispatch([reached](const ccontext::ContextPtr&) { reached->set_value(); })) return false;
  return done.wait_for(limit) == std::future_status::ready;
}

bool isHighRateListenerEvent(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kHighRate{
      "OnMessageReceived",         "OnMessageChanged",         "OnTotalUnreadCountChanged",
      "OnFolderConvUnreadCountChanged", "OnSpaceUnreadCountChanged", "OnSyncProgressUpdated",
      "OnBatchSendProgressUpdated", "OnTermEntryChanged"};
  for (auto n : kHighRate) {
    if (n == name) return true;
  }
  return false;
}

ListenerPtr currentListener(const core::CoreInstance& inst) { return inst.Listener(); }

bool isActiveCore(const core::CoreInstance& inst) {
  auto active = activeCore();
  if (!active.core) return true;
  return active.inst().get() == &inst;
}

void emitListener(const core::CoreInstancePtr& inst, std::string_view name, std::string payload, ListenerCall call) {
  if (!inst || !call) return;
  if (!passesEverySpace(name) && !guard::notifyTargetsCurrentSpace(inst.get()) &&
      !guard::crossSpaceMemosListenerPayload(name, payload)) {
    return;
  }
  const bool queuedInactive = !isActiveCore(*inst);
  if (queuedInactive) {
    if (name != kMessageReceived) {
      logListenerEmit(*inst, "dropInactive", kQueueInstance, name, payload.size(), 0);
      return;
    }
    // Enriched when it runs: the account may have become active, or stopped being so, by then.
    logListenerEmit(*inst, "inactiveNotify", kQueueInstance, name, payload.size(), 0);
  }
  auto q = instanceQueue(*inst);
  if (!q) {
    logListenerEmit(*inst, "dropQuit", kQueueInstance, name, payload.size(), 0);
    return;
  }
  logListenerEmit(*inst, "enqueue", kQueueInstance, name, payload.size(), 0);
  q->Dispatch([inst, name = std::string(name), payload = std::move(payload), call = std::move(call),
               queuedInactive](const ccontext::ContextPtr&) {
    const InstanceQueueTaskMark mark;
    runInstanceQueueEvent(inst, name, payload, call, queuedInactive);
  });
}

void releaseHeldInstanceEvents(const core::CoreInstancePtr& inst) {
  if (!inst) return;
  auto q = instanceQueue(*inst);
  if (!q) return;
  // On the instance queue, so nothing queued before it can overtake the held events.
  q->Dispatch([inst](const ccontext::ContextPtr&) {
    const InstanceQueueTaskMark mark;
    if (auto listener = currentListener(*inst)) deliverHeldEvents(inst, listener);
  });
}

void emitAppListener(std::string_view name, std::string payload, ListenerCall call) {
  (void)queueAppListener(name, std::move(payload), std::move(call));
}

bool queueAppListener(std::string_view name, std::string payload, ListenerCall call) {
  if (!call) return false;
  auto active = activeInstance();
  if (!active) {
    logAppDropNil(name, payload.size());
    return false;
  }
  auto q = ensureAppListenerQueue();
  logListenerEmit(*active, "enqueue", kQueueApp, name, payload.size(), 0);
  auto err = q->Dispatch([name = std::string(name), payload = std::move(payload),
                          call = std::move(call)](const ccontext::ContextPtr&) {
    // Whoever is active now receives it, not whoever was active when it was queued.
    auto now = activeInstance();
    if (!now) {
      logAppDropNil(name, payload.size());
      return;
    }
    runListenerEmit(now, kQueueApp, name, payload, call);
  });
  return err == nullptr;
}

void runListenerEmit(const core::CoreInstancePtr& inst, std::string_view queueName, std::string_view name,
                     const std::string& payload, const ListenerCall& call) {
  if (queueName == kQueueInstance) return runInstanceQueueEvent(inst, name, payload, call, false);
  deliverToListener(inst, queueName, name, payload, call);
}

queue::AsyncSerialQueuePtr ensureAppListenerQueue() {
  std::lock_guard lock(g_appMu);
  if (!appQueueSlot()) appQueueSlot() = queue::MakeAsyncSerialQueue();
  return appQueueSlot();
}

void quitAppListenerQueue() {
  queue::AsyncSerialQueuePtr q;
  {
    std::lock_guard lock(g_appMu);
    q = std::move(appQueueSlot());
    appQueueSlot() = nullptr;
  }
  if (!q) return;
  biz::ProcessInfo("", "", "%s phase=quit queue=%s", kListenerEmit, kQueueApp);
  q->Quit();
}

void quitInstanceListenerQueue(core::CoreInstance& inst) { inst.quitInstanceListenerQueue(); }

std::string enrichInactiveMessageNotifyPayload(const core::CoreInstance& inst, std::string_view payload) {
  const auto slot = resolveAuthSessionSlot(&inst);
  std::string trimmed = ccontext::TrimSpace(payload);
  if (trimmed.empty()) trimmed = "{}";
  auto obj = jsonx::ParseTree<nlohmann::json>(trimmed);
  if (obj.is_discarded() || !obj.is_object()) obj = nlohmann::json::object();

  obj["inactiveAccount"] = true;
  if (!slot.accountId.empty()) obj["accountId"] = slot.accountId;
  if (!slot.nodeId.empty()) {
    auto it = obj.find("nodeId");
    if (it == obj.end() || !it->is_string() || ccontext::TrimSpace(it->get<std::string>()).empty()) {
      obj["nodeId"] = slot.nodeId;
    }
  }
  try {
    return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::string(payload);
  }
}

}  // namespace pc::api_impl::listener
