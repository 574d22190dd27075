/*
 * Delivers slot events to the host's listener or holds them until their slot is shown.
 * emitRequiringActiveSlot settles node and account, then either dispatches through the app queue
 * or stores the event in one process-wide list and asks the host to switch.
 * flushPendingSlotEvents, installed by Register, later delivers what belongs to the active slot
 * and puts the rest back. The list holds at most one event for a node, account and event name.
 */
#include <mutex>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/active_instance.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::slot_events {
namespace {

using ccontext::TrimSpace;
using listener::resolveAuthSessionSlot;
using listener::slotKeyOf;

// Guards the list and is held only while the list is touched. Dispatching happens with it
// released, because the mutex is not recursive and an event may be enqueued meanwhile.
std::mutex g_pendingMu;
std::vector<pendingSlotEvent>& pendingList() {
  // Allocated once and never freed, so calls made during static destruction still find a live
  // list.
  static auto* list = new std::vector<pendingSlotEvent>();
  return *list;
}

// The payload is no part of the key: two OnTrustDeviceRequested events for one slot collapse into
// one held event with the newer payload.
bool sameKey(const pendingSlotEvent& a, const pendingSlotEvent& b) {
  return a.nodeId == b.nodeId && a.accountId == b.accountId && a.eventName == b.eventName;
}

// Adds or replaces in place (the newest payload wins, the first arrival keeps its place).
void upsert(std::vector<pendingSlotEvent>& list, pendingSlotEvent ev) {
  for (auto& held : list) {
    if (sameKey(held, ev)) {
      held.payload = std::move(ev.payload);
      return;
    }
  }
  list.push_back(std::move(ev));
}

// Node and account must both agree: the same account identifier on two nodes is two users.
bool belongsToSlot(const pendingSlotEvent& ev, const listener::SlotIds& slot) {
  // A blank account matches nothing, not even another blank one.
  if (ev.accountId.empty() || slot.accountId.empty() || ev.accountId != slot.accountId) return false;
  return ev.nodeId == slot.nodeId;
}

std::string activationPayload(const std::string& nodeId, const std::string& accountId) {
  nlohmann::json j = nlohmann::json::object();
  j["accountId"] = accountId;
  j["nodeId"] = nodeId;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<pendingSlotEvent> pendingSlotEventsSnapshot() {
  std::lock_guard lock(g_pendingMu);
  return pendingList();
}

void clearPendingSlotEvents() {
  std::lock_guard lock(g_pendingMu);
  pendingList().clear();
}

bool hasAppListener(const core::CoreInstance* inst) { return inst != nullptr && inst->Listener() != nullptr; }

bool slotIsActive(const core::CoreInstance* inst, std::string_view nodeId, std::string_view accountId) {
  auto active = listener::activeInstance();
  if (!active) return false;
  // The same instance is enough; the node and account passed in are then not compared.
  if (inst != nullptr && active.get() == inst) return true;
  const auto activeSlot = resolveAuthSessionSlot(active.get());
  const std::string activeKey = slotKeyOf(activeSlot.nodeId, activeSlot.accountId);
  // Without this check an active instance that has no slot key would match a caller whose key is
  // empty too.
  if (activeKey.empty()) return false;
  return activeKey == slotKeyOf(TrimSpace(nodeId), TrimSpace(accountId));
}

core::CoreInstancePtr instOrActive(const core::CoreInstancePtr& inst) {
  auto active = listener::activeInstance();
  // The slot may be active through another instance object than the caller's; the event then goes
  // out through the active one.
  if (active && active != inst) return active;
  return inst;
}

void enqueuePendingSlotEvent(std::string_view nodeId, std::string_view accountId, std::string_view name,
                             std::string_view payload) {
  pendingSlotEvent ev{TrimSpace(nodeId), TrimSpace(accountId), TrimSpace(name), std::string(payload)};
  // Tested after trimming, so an account of blanks is dropped as well. A blank node is accepted,
  // and the payload is kept untrimmed.
  if (ev.accountId.empty() || ev.eventName.empty()) return;
  std::lock_guard lock(g_pendingMu);
  upsert(pendingList(), std::move(ev));
}

bool dispatchNamedListenerEvent(const core::CoreInstancePtr& inst, std::string_view name, std::string_view payload) {
  if (!inst || !hasAppListener(inst.get())) return false;
  using Method = void (api_intf::IntfListener::*)(const std::string&, const std::string&);
  Method method = nullptr;
  if (name == "OnAuthTokenInvalid") {
    method = &api_intf::IntfListener::OnAuthTokenInvalid;
  } else if (name == "OnLogginNodeNeedActive") {
    method = &api_intf::IntfListener::OnLogginNodeNeedActive;
  } else if (name == "OnTrustDeviceRequested") {
    method = &api_intf::IntfListener::OnTrustDeviceRequested;
  } else if (name == "OnTrustDeviceVerified") {
    method = &api_intf::IntfListener::OnTrustDeviceVerified;
  } else {
    return false;
  }
  std::string text(payload);
  // The closure owns a copy of the text, since it may run from the queue after the caller's
  // payload view is gone.
  listener::emitAppListener(name, text, [method, text](const listener::ListenerPtr& l) { ((*l).*method)(text, ""); });
  return true;
}

void emitLogginNodeNeedActive(std::string_view nodeId, std::string_view accountId) {
  const std::string node = TrimSpace(nodeId);
  const std::string account = TrimSpace(accountId);
  if (account.empty()) return;
  auto active = listener::activeInstance();
  // Without a listener the request is dropped, but an event already held stays in the list, and a
  // later flush asks again.
  if (!active || !hasAppListener(active.get())) return;
  const std::string payload = activationPayload(node, account);
  active->LogI("", "", "OnLogginNodeNeedActive nodeId=%v accountId=%v", node, account);
  listener::emitAppListener("OnLogginNodeNeedActive", payload,
                            [payload](const listener::ListenerPtr& l) { l->OnLogginNodeNeedActive(payload, ""); });
}

void emitRequiringActiveSlot(const core::CoreInstancePtr& inst, std::string_view name, std::string_view payload,
                             std::string_view nodeId, std::string_view accountId) {
  const std::string event = TrimSpace(name);
  const std::string text = TrimSpace(payload);
  if (event.empty() || text.empty()) return;

  std::string node = TrimSpace(nodeId);
  std::string account = TrimSpace(accountId);
  if (account.empty() && inst) {
    auto slot = resolveAuthSessionSlot(inst.get());
    node = std::move(slot.nodeId);
    account = std::move(slot.accountId);
  } else if (node.empty() && inst) {
    node = inst->selectNodeId();
  }
  if (account.empty()) return;

  if (!slotIsActive(inst.get(), node, account)) {
    // Held before the host is asked: a host that switches at once and sets its listener triggers a
    // flush, which must already find this event.
    enqueuePendingSlotEvent(node, account, event, text);
    emitLogginNodeNeedActive(node, account);
    return;
  }
  // Active but no listener yet: held for the next SetListener, no activation request.
  if (!dispatchNamedListenerEvent(instOrActive(inst), event, text)) enqueuePendingSlotEvent(node, account, event, text);
}

void flushPendingSlotEvents() {
  auto active = listener::activeInstance();
  // Returning before the swap leaves the held events untouched for a later flush.
  if (!active || !hasAppListener(active.get())) return;
  const auto activeSlot = resolveAuthSessionSlot(active.get());

  std::vector<pendingSlotEvent> taken;
  {
    std::lock_guard lock(g_pendingMu);
    // Takes the whole list in one step, so the loop below can dispatch without the lock.
    taken.swap(pendingList());
  }
  std::vector<pendingSlotEvent> kept;
  for (auto& ev : taken) {
    if (belongsToSlot(ev, activeSlot)) {
      dispatchNamedListenerEvent(active, ev.eventName, ev.payload);
    } else {
      kept.push_back(std::move(ev));
    }
  }
  if (kept.empty()) return;

  // Copied now because the kept events are moved back into the list before the request is sent.
  const std::string firstNode = kept.front().nodeId;
  const std::string firstAccount = kept.front().accountId;
  {
    std::lock_guard lock(g_pendingMu);
    // Events held during the flush go behind the kept ones; a newer one of a kept slot and name
    // replaces its payload so each stays held once.
    auto meanwhile = std::move(pendingList());
    pendingList() = std::move(kept);
    // For example, kept events A and B with B and C arriving during the flush give A, B, C, where
    // B carries the newer payload.
    for (auto& ev : meanwhile) upsert(pendingList(), std::move(ev));
  }
  // One slot is asked for at a time, since only one can be active. With slots X and Y waiting, X
  // is requested now, and Y by the flush that follows once X has been delivered.
  emitLogginNodeNeedActive(firstNode, firstAccount);
}

void Register() { core::SetPendingSlotEventsFlusher(&flushPendingSlotEvents); }

}  // namespace pc::api_impl::slot_events
