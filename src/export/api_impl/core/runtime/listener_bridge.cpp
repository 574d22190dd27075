/*
 * Holds the starter for the bridge's tasks and the bridge's handling of engine callbacks. Host
 * events raised here pass through emit, which maps the name to a listener method and queues the
 * call. Kicks and token notices move to a task of their own and are ignored while a token relogin
 * is in progress. Messages, conversations, friends and groups are parsed or converted by helpers
 * of the runtime, and a payload that yields nothing usable is dropped. The bridge holds its
 * instance weakly, so callbacks lock it before using it.
 */
#include "export/api_impl/core/runtime/listener_bridge.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/space_filter.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/bridge_payloads.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/received_batch.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/msg/map/remind.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::engine_runtime {
namespace {

// Guards the runner slot below, for replacing it as well as for reading it.
std::mutex g_runnerMu;
std::function<void(std::function<void()>)>& runnerSlot() {
  // Never destroyed, so a task started late in process exit can still read the slot.
  static auto* r = new std::function<void(std::function<void()>)>();
  return *r;
}

}  // namespace

void SetBridgeTaskRunner(std::function<void(std::function<void()>)> runner) {
  std::lock_guard lock(g_runnerMu);
  runnerSlot() = std::move(runner);
}

void goBridgeTask(std::string_view name, std::function<void()> fn) {
  // The runner is copied under the lock and called without it. A runner that executes the task
  // inline can therefore start another bridge task, or replace the runner, without deadlocking on
  // this mutex.
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard lock(g_runnerMu);
    runner = runnerSlot();
  }
  auto task = [name = std::string(name), fn = std::move(fn)] {
    // A failure derived from std::exception ends here as a log entry with the task's name;
    // anything else thrown passes on to whatever runs the task.
    try {
      fn();
    } catch (const std::exception& e) {
      vylog::Error(nullptr, "bridge task failed", errs::New(e.what()), {"task", name});
    }
  };
  if (runner) return runner(std::move(task));
  guard::goWithBoundSpace(std::move(task));
}

}  // namespace pc::api_impl::engine_runtime

namespace pc::api_impl::core {
namespace {

using ListenerMethod = void (api_intf::IntfListener::*)(const std::string&, const std::string&);

// The events a bridge may raise; any other name is queued and delivers nothing.
ListenerMethod bridgeEventMethod(std::string_view name) {
  using L = api_intf::IntfListener;
  // A new host event needs a row here as well as its emit call, because a name that is not found
  // yields a null method and the queued call then does nothing. Names are compared exactly,
  // including case.
  static const std::pair<std::string_view, ListenerMethod> kMethods[] = {
      {"OnAccountInfoChanged", &L::OnAccountInfoChanged},
      {"OnAuthTokenInvalid", &L::OnAuthTokenInvalid},
      {"OnConnectionConnected", &L::OnConnectionConnected},
      {"OnConnectionConnecting", &L::OnConnectionConnecting},
      {"OnConnectionFailed", &L::OnConnectionFailed},
      {"OnFrdListChanged", &L::OnFrdListChanged},
      {"OnFriendApplyUpdated", &L::OnFriendApplyUpdated},
      {"OnGroupApplyUpdated", &L::OnGroupApplyUpdated},
      {"OnGroupMemberChanged", &L::OnGroupMemberChanged},
      {"OnJoinedSpaceChanged", &L::OnJoinedSpaceChanged},
      {"OnLoginedNodesChanged", &L::OnLoginedNodesChanged},
      {"OnMessageReceived", &L::OnMessageReceived},
      {"OnMessageRevoked", &L::OnMessageRevoked},
      {"OnSyncProgressUpdated", &L::OnSyncProgressUpdated},
      {"OnTotalUnreadCountChanged", &L::OnTotalUnreadCountChanged},
  };
  for (const auto& [n, m] : kMethods) {
    if (n == name) return m;
  }
  return nullptr;
}

bool isAppQueueEvent(std::string_view name) {
  return name == "OnAuthTokenInvalid" || name == "OnLoginedNodesChanged";
}

// Stored by the three connection callbacks below before they emit, so the instance already has the
// new status when the event is queued.
constexpr int32_t kConnConnected = 1;
constexpr int32_t kConnConnecting = 2;
constexpr int32_t kConnNotConnected = 3;

}  // namespace

void listenerBridge::emit(std::string_view name, std::string payload) const {
  auto inst = inst_.lock();
  if (!inst) return;
  const ListenerMethod method = bridgeEventMethod(name);
  // The call keeps its own copy of the payload, because the string itself is moved into the
  // queue's argument. The listener is supplied when the call runs and may be null by then, so it
  // is tested there.
  listener::ListenerCall call = [method, payload](const listener::ListenerPtr& l) {
    if (l && method) ((*l).*method)(payload, "");
  };
  if (isAppQueueEvent(name)) return listener::emitAppListener(name, std::move(payload), std::move(call));
  listener::emitListener(inst, name, std::move(payload), std::move(call));
}

// The space is read now and not at delivery, so switching spaces later does not relabel an event
// that is already queued.
void listenerBridge::emitSpaceStamped(std::string_view name, std::string_view payload) const {
  auto inst = inst_.lock();
  if (!inst) return;
  emit(name, engine_runtime::stampJSONSpaceId(payload, inst->currentSpaceId()));
}

void listenerBridge::emitReceivedThenMaybeTranslate(const std::string& json) const {
  auto inst = inst_.lock();
  if (!inst) return;
  // A payload that cannot be converted raises no event and no translation. The stamp comes before
  // both later steps, so the host event and the translation decision see the same space id.
  auto message = engine_runtime::ombrixMessageToVY(*inst, json);
  if (!message) return;
  engine_runtime::stampMessageSpaceId(*inst, *message);
  emit("OnMessageReceived", engine_runtime::marshalMessage(*message));
  // The host event is queued before the translation is considered; the decision runs here and
  // starts no task for a message that is not translated.
  engine_runtime::handleRecvedMsgIfNeedTr(*inst, *message);
}

// ---- connection ----

void listenerBridge::OnConnecting() {
  auto inst = inst_.lock();
  if (!inst) return;
  inst->setConnStatus(kConnConnecting);
  emit("OnConnectionConnecting", "{}");
}

void listenerBridge::OnConnectSuccess() {
  auto inst = inst_.lock();
  if (!inst) return;
  inst->setConnStatus(kConnConnected);
  // The token-refresh code learns of the connection before the host event is queued.
  token_refresh::markTokenReloginConnected(core_platform_host::hostOf(inst).get());
  emit("OnConnectionConnected", "{}");
}

void listenerBridge::OnConnectFailed(int32_t code, const std::string& message) {
  auto inst = inst_.lock();
  if (!inst) return;
  inst->setConnStatus(kConnNotConnected);
  // The engine's code and text are handed on unchanged under errCode and errMsg.
  emit("OnConnectionFailed", engine_runtime::marshalListenerPayload({{"errCode", code}, {"errMsg", message}}));
}

void listenerBridge::OnKickedOffline(const std::string& reason) {
  auto inst = inst_.lock();
  if (!inst) return;
  // A kick during a token relogin is only logged; passing it on would send a session-ending notice
  // while the sign-in is being renewed.
  if (token_refresh::isTokenReloginInProgress(core_platform_host::hostOf(inst).get())) {
    inst->LogI("", "", "OnKickedOffline ignore during token relogin err=%v", reason);
    return;
  }
  // The engine reports a kick on a task that its own ordered sign-out waits for: signing out
  // here would wait for itself.
  engine_runtime::goBridgeTask("kicked-offline", [self = shared_from_this(), reason] { self->notifyKickedOffline(reason); });
}

void listenerBridge::OnUserTokenExpired() {
  auto inst = inst_.lock();
  // A relogin in progress already deals with the token, so the notice is dropped instead of
  // starting a second refresh beside it.
  if (!inst || token_refresh::isTokenReloginInProgress(core_platform_host::hostOf(inst).get())) return;
  // shared_from_this keeps the bridge alive until the task ends and requires that a shared_ptr
  // owns the bridge. The instance is not kept alive by this, since the bridge refers to it only
  // weakly.
  engine_runtime::goBridgeTask("token-expired",
                               [self = shared_from_this()] { self->refreshThenReloginOrInvalidate(""); });
}

// Same route as an expired token, except that the engine's message travels along as the reason.
void listenerBridge::OnUserTokenInvalid(const std::string& message) {
  auto inst = inst_.lock();
  if (!inst || token_refresh::isTokenReloginInProgress(core_platform_host::hostOf(inst).get())) return;
  engine_runtime::goBridgeTask("token-invalid",
                               [self = shared_from_this(), message] { self->refreshThenReloginOrInvalidate(message); });
}

// ---- advanced message ----

void listenerBridge::OnRecvNewMessage(const std::string& message) { emitReceivedThenMaybeTranslate(message); }
// Offline and online-only messages take the same path as new ones, so the host gets the same event
// for all three.
void listenerBridge::OnRecvOfflineNewMessage(const std::string& message) { emitReceivedThenMaybeTranslate(message); }
void listenerBridge::OnRecvOnlineOnlyMessage(const std::string& message) { emitReceivedThenMaybeTranslate(message); }
// Opens two batches, one in the remind module and one for received messages. The end callback
// closes both in the same order, so a step added to one callback needs its counterpart in the
// other.
void listenerBridge::OnRecvMessageBatchBegin() {
  api_impl::msg_map::beginRemindBatch();
  engine_runtime::beginReceivedBatch();
}
void listenerBridge::OnRecvMessageBatchEnd() {
  api_impl::msg_map::endRemindBatch();
  engine_runtime::endReceivedBatch();
}

void listenerBridge::OnNewRecvMessageRevoked(const std::string& messageRevoked) {
  auto inst = inst_.lock();
  if (!inst) return;
  // A payload that does not convert gives no message, and nothing is reported. Deleted messages
  // below follow the same pattern with their own converter.
  if (auto m = engine_runtime::revokedPayloadToVYMessage(inst.get(), messageRevoked)) {
    engine_runtime::emitVYMessageChanged(*inst, *m);
  }
}

void listenerBridge::OnMsgDeleted(const std::string& message) {
  auto inst = inst_.lock();
  if (!inst) return;
  if (auto m = engine_runtime::deletedPayloadToVYMessage(inst.get(), message)) {
    engine_runtime::emitVYMessageChanged(*inst, *m);
  }
}

// Read receipts reach the host through the conversation module's peer-read hook.
void listenerBridge::OnRecvC2CReadReceipt(const std::string&) {}

// ---- conversation ----

void listenerBridge::OnNewConversation(const std::string& conversationList) {
  if (auto inst = inst_.lock()) engine_runtime::emitFolderConvListChanged(*inst, conversationList);
}

// Handled exactly like a new conversation: both lists go to the same report.
void listenerBridge::OnConversationChanged(const std::string& conversationList) {
  if (auto inst = inst_.lock()) engine_runtime::emitFolderConvListChanged(*inst, conversationList);
}

void listenerBridge::OnConversationUserInputStatusChanged(const std::string&) {}

// The engine's total is ignored; it only signals that counts changed, and the reports below supply
// the numbers.
void listenerBridge::OnTotalUnreadMessageCountChanged(int32_t) {
  auto inst = inst_.lock();
  if (!inst) return;
  // Decides which counts are reported: those of the folders when the notice belongs to the current
  // space, otherwise those of the spaces.
  if (guard::notifyTargetsCurrentSpace(inst.get())) {
    // The callback holds the instance strongly, so it still exists if the report runs after this
    // method has returned.
    engine_runtime::dispatchFolderUnreadReport(
        *inst, [inst] { engine_runtime::reportFolderConvUnreadCountsNow(*inst, ""); });
  } else {
    engine_runtime::dispatchSpaceUnreadReport(
        *inst, [inst] { engine_runtime::reportSpaceUnreadCountsNow(*inst, "", false); });
  }
}

// The start is reported as progress 0. A sync that then reports 40 and 100 gives the host 0, 40
// and 100; the finish callback adds no progress event, so the last value comes from
// OnSyncServerProgress.
void listenerBridge::OnSyncServerStart(bool) { emit("OnSyncProgressUpdated", engine_runtime::marshalListenerPayload({{"progress", 0}})); }

void listenerBridge::OnSyncServerProgress(int progress) {
  emit("OnSyncProgressUpdated", engine_runtime::marshalListenerPayload({{"progress", progress}}));
}

void listenerBridge::OnSyncServerFinish(bool) {
  auto inst = inst_.lock();
  // The previews need a user context and an account to route to; a finish without either is
  // ignored.
  if (!inst || !inst->userCtx || listener::accountIDForRouting(inst.get()).empty()) return;
  auto ctx = guard::instCtx(inst.get(), "sync-finish");
  engine_runtime::ensureSystemConversationPreviews(*inst, ctx);
}

void listenerBridge::OnSyncServerFailed(bool) {}

// ---- friendship ----

void listenerBridge::OnFriendAdded(const std::string& friendInfo) {
  auto inst = inst_.lock();
  if (!inst) return;
  // Only the user id is taken from the payload, and without one there is no conversation to
  // refresh.
  const std::string user = engine_runtime::parseLocalFriendUserID(friendInfo);
  if (user.empty()) return;
  engine_runtime::refreshFolderConvAfterFriendAdded(*inst, guard::instCtx(inst.get(), "friend_added"), "", user);
}

// Added, deleted, accepted and rejected applications all raise this one event, so the host can
// tell them apart only by the payload. The group applications further down work the same way with
// their own event.
void listenerBridge::OnFriendApplicationAdded(const std::string& j) { emitSpaceStamped("OnFriendApplyUpdated", j); }
void listenerBridge::OnFriendApplicationDeleted(const std::string& j) { emitSpaceStamped("OnFriendApplyUpdated", j); }
void listenerBridge::OnFriendApplicationAccepted(const std::string& j) { emitSpaceStamped("OnFriendApplyUpdated", j); }
void listenerBridge::OnFriendApplicationRejected(const std::string& j) { emitSpaceStamped("OnFriendApplyUpdated", j); }
void listenerBridge::OnFriendDeleted(const std::string&) {}
void listenerBridge::OnFriendInfoChanged(const std::string&) {}
void listenerBridge::OnBlackAdded(const std::string&) {}
void listenerBridge::OnBlackDeleted(const std::string&) {}

// ---- group ----

void listenerBridge::OnGroupApplicationAdded(const std::string& j) { emitSpaceStamped("OnGroupApplyUpdated", j); }
void listenerBridge::OnGroupApplicationDeleted(const std::string& j) { emitSpaceStamped("OnGroupApplyUpdated", j); }
void listenerBridge::OnGroupApplicationAccepted(const std::string& j) { emitSpaceStamped("OnGroupApplyUpdated", j); }
void listenerBridge::OnGroupApplicationRejected(const std::string& j) { emitSpaceStamped("OnGroupApplyUpdated", j); }

// Shared by the three group member callbacks. It uses only the group id, and a payload without one
// is dropped.
void listenerBridge::notifyGroupConvInputRestrictionFromJSON(const std::string& json) const {
  auto inst = inst_.lock();
  if (!inst) return;
  const std::string group = engine_runtime::parseGroupIDFromOmbrixJSON(json);
  if (!group.empty()) engine_runtime::notifyGroupConvInputRestrictionChanged(*inst, group);
}

void listenerBridge::OnGroupMemberAdded(const std::string& j) { notifyGroupConvInputRestrictionFromJSON(j); }
void listenerBridge::OnGroupMemberDeleted(const std::string& j) { notifyGroupConvInputRestrictionFromJSON(j); }
void listenerBridge::OnGroupMemberInfoChanged(const std::string& j) { notifyGroupConvInputRestrictionFromJSON(j); }

// Reached from both OnGroupDismissed and OnJoinedGroupDeleted, so it can run twice for one group
// if the engine reports both.
void listenerBridge::applyGroupDismissed(const std::string& json) const {
  auto inst = inst_.lock();
  if (!inst) return;
  const std::string group = engine_runtime::parseGroupIDFromOmbrixJSON(json);
  if (group.empty()) return;
  // Passes a background context, so unlike the sync finish this does not check for a user context
  // first.
  engine_runtime::applyGroupDismissedConversation(*inst, ccontext::Context::Background(), group,
                                                  engine_runtime::parseOperatorAccountIDFromOmbrixJSON(json));
}

void listenerBridge::OnGroupDismissed(const std::string& groupInfo) { applyGroupDismissed(groupInfo); }

void listenerBridge::OnJoinedGroupDeleted(const std::string& groupInfo) {
  // Leaving the joined list counts as a dismissal only when the payload itself says so; any other
  // removal is ignored here.
  if (engine_runtime::isGroupDismissedFromOmbrixJSON(groupInfo)) applyGroupDismissed(groupInfo);
}

void listenerBridge::OnJoinedGroupAdded(const std::string&) {}

// ---- user and business ----

void listenerBridge::OnSelfInfoUpdated(const std::string& userInfo) {
  // The host receives the result of stripAccountFaceJSON, not the engine's own JSON.
  emit("OnAccountInfoChanged", stripAccountFaceJSON(userInfo));
}

void listenerBridge::OnRecvCustomBusinessMessage(const std::string&) {}
void listenerBridge::OnMessageKvInfoChanged(const std::string&) {}

}  // namespace pc::api_impl::core
