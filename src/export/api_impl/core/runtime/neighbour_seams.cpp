/*
 * Forwards calls of the engine runtime to functions that other areas install, through one
 * process-wide table guarded by a mutex. Each forwarder takes a copy of its entry under the lock,
 * runs the copy after the lock is released, and, when the entry is empty, logs the seam's name and
 * gives an empty answer or an error. The header's installNeighbour writes the same table under the
 * same lock, so a seam can be replaced while calls are running. registerPlatformNotifyHandler does
 * more than log: its fallback puts its own handlers on the engine context.
 */
#include "export/api_impl/core/runtime/neighbour_seams.h"

#include "compat/errcode/errcode.h"

namespace pc::api_impl::engine_runtime {
namespace detail {

// The mutex is created on first use and not destroyed, so no static destructor can end it while a
// late task still locks it.
std::mutex& neighbourMu() {
  static auto* mu = new std::mutex();  // reached from engine tasks that may run during process exit
  return *mu;
}

// Hands out a bare reference to the shared table, kept alive the same way as the mutex. Hold
// neighbourMu() for as long as the reference is used.
NeighbourSeams& neighbourState() {
  static auto* s = new NeighbourSeams();
  return *s;
}

}  // namespace detail
namespace {

// Returns the function by value, and the copy is complete before the guard unlocks. The seam
// therefore runs without the lock and may itself call or install another seam; under this
// non-recursive mutex that would otherwise deadlock. The copy also keeps the target alive if the
// entry is replaced during the call.
template <class Fn>
Fn loaded(Fn NeighbourSeams::* field) {
  std::lock_guard lock(detail::neighbourMu());
  return detail::neighbourState().*field;
}

void noteMissing(const CoreInstance& inst, const char* seam) {
  inst.LogD("", "engine_runtime", "runtime seam not installed seam=%v", seam);
}

}  // namespace

// A snapshot: later installs or resets do not show in the returned copy.
NeighbourSeams installedNeighbours() {
  std::lock_guard lock(detail::neighbourMu());
  return detail::neighbourState();
}

// A call that has already copied its function still finishes with the old one after the reset. The
// old functions are destroyed while the lock is held, so the destructors of their captures must
// not call a seam.
void resetNeighbours() {
  std::lock_guard lock(detail::neighbourMu());
  detail::neighbourState() = NeighbourSeams{};
}

std::optional<vymodel::Message> ombrixMessageToVY(CoreInstance& inst, const std::string& json) {
  // The return leaves the forwarder whenever a function is installed, in the void forwarders too,
  // so the note below is reached just for an empty entry.
  if (auto fn = loaded(&NeighbourSeams::ombrixMessageToVY)) return fn(inst, json);
  noteMissing(inst, "ombrixMessageToVY");
  // An installed function may also answer nullopt, so the result alone does not tell a missing
  // seam from a message that could not be mapped.
  return std::nullopt;
}

void emitLocalMsgFailed(CoreInstance& inst, const std::string& tId, const model_struct::LocalChatLog& row) {
  if (auto fn = loaded(&NeighbourSeams::emitLocalMsgFailed)) return fn(inst, tId, row);
  noteMissing(inst, "emitLocalMsgFailed");
}

void emitVYMessageChanged(CoreInstance& inst, const vymodel::Message& message) {
  if (auto fn = loaded(&NeighbourSeams::emitVYMessageChanged)) return fn(inst, message);
  noteMissing(inst, "emitVYMessageChanged");
}

void emitFolderConvListChanged(CoreInstance& inst, const std::string& json) {
  if (auto fn = loaded(&NeighbourSeams::emitFolderConvListChanged)) return fn(inst, json);
  noteMissing(inst, "emitFolderConvListChanged");
}

void dispatchFolderUnreadReport(CoreInstance& inst, std::function<void()> task) {
  // An empty task is dropped before the lookup and without a log line. With no seam installed, a
  // real task is not run either: it is destroyed here with its captures.
  if (!task) return;
  if (auto fn = loaded(&NeighbourSeams::dispatchFolderUnreadReport)) return fn(inst, std::move(task));
  noteMissing(inst, "dispatchFolderUnreadReport");
}

void dispatchSpaceUnreadReport(CoreInstance& inst, std::function<void()> task) {
  if (!task) return;
  if (auto fn = loaded(&NeighbourSeams::dispatchSpaceUnreadReport)) return fn(inst, std::move(task));
  noteMissing(inst, "dispatchSpaceUnreadReport");
}

void reportFolderConvUnreadCountsNow(CoreInstance& inst, const std::string& tId) {
  if (auto fn = loaded(&NeighbourSeams::reportFolderConvUnreadCountsNow)) return fn(inst, tId);
  noteMissing(inst, "reportFolderConvUnreadCountsNow");
}

void reportSpaceUnreadCountsNow(CoreInstance& inst, const std::string& tId, bool force) {
  if (auto fn = loaded(&NeighbourSeams::reportSpaceUnreadCountsNow)) return fn(inst, tId, force);
  noteMissing(inst, "reportSpaceUnreadCountsNow");
}

// configureAndSignIn calls this before Login, and again when a sign-in is repeated, so the
// handlers are in place before the engine connects for the account.
void registerPlatformNotifyHandler(CoreInstance& inst) {
  if (auto fn = loaded(&NeighbourSeams::registerPlatformNotifyHandler)) return fn(inst);
  // Until the notice handlers exist, the connection's 2006/2007 frames are logged and dropped.
  noteMissing(inst, "registerPlatformNotifyHandler");
  if (!inst.userCtx) return;
  // The handlers are stored on the instance's own engine context, so a strong pointer in them
  // could keep the instance alive through itself. With the weak one, a notice that comes after the
  // instance is gone does nothing.
  std::weak_ptr<CoreInstance> weak = inst.weak_from_this();
  // Builds one handler per kind. It keeps the bare pointer, so kind must outlive the handler, as a
  // string literal does. The payload's size is logged, not its content.
  auto dropped = [weak](const char* kind) {
    return [weak, kind](std::string payload) {
      if (auto self = weak.lock()) {
        self->LogI("", "engine_runtime", "server notice dropped kind=%v payloadBytes=%v", kind, payload.size());
      }
    };
  };
  inst.userCtx->SetPlatformNotifyHandler(dropped("platform-notify"));
  // This handler also receives a number, which the wrapper ignores so that both kinds share one
  // logging body.
  inst.userCtx->SetSyncWatermarkHandler(
      [drop = dropped("sync-watermark")](std::string payload, uint64_t) { drop(std::move(payload)); });
}

std::expected<vymodel::Message, errs::Error> lookupLocalMessage(CoreInstance& inst, const std::string& nodeId,
                                                                 int32_t convType, const std::string& convId,
                                                                 const std::string& msgId) {
  if (auto fn = loaded(&NeighbourSeams::lookupLocalMessage)) return fn(inst, nodeId, convType, convId, msgId);
  noteMissing(inst, "lookupLocalMessage");
  // The caller gets an error here, not a default-built message that could pass for a real one.
  return std::unexpected(errcode::New(errcode::kMsgGone));
}

void handleRecvedMsgIfNeedTr(CoreInstance& inst, const vymodel::Message& message) {
  if (auto fn = loaded(&NeighbourSeams::handleRecvedMsgIfNeedTr)) return fn(inst, message);
  noteMissing(inst, "handleRecvedMsgIfNeedTr");
}

void applyGroupDismissedConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& groupId,
                                     const std::string& operatorId) {
  if (auto fn = loaded(&NeighbourSeams::applyGroupDismissedConversation)) return fn(inst, ctx, groupId, operatorId);
  noteMissing(inst, "applyGroupDismissedConversation");
}

void notifyGroupConvInputRestrictionChanged(CoreInstance& inst, const std::string& groupId) {
  if (auto fn = loaded(&NeighbourSeams::notifyGroupConvInputRestrictionChanged)) return fn(inst, groupId);
  noteMissing(inst, "notifyGroupConvInputRestrictionChanged");
}

void refreshFolderConvAfterFriendAdded(CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& tId,
                                       const std::string& userId) {
  if (auto fn = loaded(&NeighbourSeams::refreshFolderConvAfterFriendAdded)) return fn(inst, ctx, tId, userId);
  noteMissing(inst, "refreshFolderConvAfterFriendAdded");
}

// loginOmbrix runs this once the engine has accepted the sign-in; a missing seam is only logged
// and does not fail the login.
void loadPersistedRelationCaches(CoreInstance& inst) {
  if (auto fn = loaded(&NeighbourSeams::loadPersistedRelationCaches)) return fn(inst);
  noteMissing(inst, "loadPersistedRelationCaches");
}

void ensureLatestMessagePreviewFromLocalLog(CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId) {
  if (auto fn = loaded(&NeighbourSeams::ensureLatestMessagePreviewFromLocalLog)) return fn(inst, ctx, convType, convId);
  noteMissing(inst, "ensureLatestMessagePreviewFromLocalLog");
}

void emitMessageReadReceipt(CoreInstance& inst, int32_t convType, const std::string& convId,
                            const std::string& msgId, int64_t peerRead) {
  if (auto fn = loaded(&NeighbourSeams::emitMessageReadReceipt)) return fn(inst, convType, convId, msgId, peerRead);
  noteMissing(inst, "emitMessageReadReceipt");
}

}  // namespace pc::api_impl::engine_runtime
