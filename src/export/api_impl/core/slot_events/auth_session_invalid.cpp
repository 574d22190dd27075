/*
 * Turns an ended session into OnAuthTokenInvalid for the active slot, or into the removal of the
 * saved sign-in for a background one. Two flags on the instance, both guarded by its mutex, hold
 * the report back while a sign-out runs or once it has been sent. emitAuthSessionInvalidWithSlot
 * settles the slot first, then checks the flags, the active slot and the saved sign-in, and only
 * then marks and emits.
 */
#include <mutex>

#include "export/api_impl/core/slot_events/seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::slot_events {
namespace {

using ccontext::TrimSpace;

constexpr int32_t kTokenExpiredCode = 1501;

std::string invalidPayload(const std::string& nodeId, const std::string& accountId, int32_t code,
                           const std::string& msg) {
  nlohmann::json j = nlohmann::json::object();
  j["accountId"] = accountId;
  j["code"] = code;
  j["msg"] = msg;
  j["nodeId"] = nodeId;
  // The replace handler swaps invalid UTF-8 in the message for U+FFFD; the default handler would
  // throw instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void beginIntentionalLogout(core::CoreInstance& inst) {
  std::unique_lock lock(inst.mu);
  inst.intentionalLogout = true;
}

void endIntentionalLogout(core::CoreInstance& inst) {
  std::unique_lock lock(inst.mu);
  inst.intentionalLogout = false;
}

void markAuthSessionInvalidNotified(core::CoreInstance& inst) {
  std::unique_lock lock(inst.mu);
  inst.authSessionInvalidNotified = true;
}

bool shouldSuppressAuthSessionInvalid(const core::CoreInstance* inst) {
  if (inst == nullptr) return true;
  std::shared_lock lock(inst->mu);
  return inst->intentionalLogout || inst->authSessionInvalidNotified;
}

void purgePassiveInvalidLoginSession(std::string_view nodeId, std::string_view accountId) {
  const std::string node = TrimSpace(nodeId);
  const std::string account = TrimSpace(accountId);
  if (account.empty()) return;
  removeLoginSession(node, account);
}

std::pair<int32_t, std::string> ombrixTokenCodeFromError(const errs::Error& err) {
  if (!err) return {kTokenExpiredCode, std::string()};
  auto inner = errs::Unwrap(err);
  if (auto coded = errs::AsCodeError(inner)) {
    // A coded error with code 0 leaves here as 0; emitAuthSessionInvalidWithSlot turns it into
    // 1501.
    return {static_cast<int32_t>(coded->Code()), TrimSpace(coded->Msg())};
  }
  return {kTokenExpiredCode, TrimSpace(errs::Text(inner))};
}

void emitAuthSessionInvalidWithSlot(const core::CoreInstancePtr& inst, std::string_view nodeId,
                                    std::string_view accountId, int32_t code, std::string_view msg) {
  if (!inst) return;
  std::string node = TrimSpace(nodeId);
  std::string account = TrimSpace(accountId);
  if (account.empty()) {
    // With a blank account the pair comes whole from the instance's slot, and a node passed by the
    // caller is dropped, so a node and an account of different slots are not mixed.
    auto slot = listener::resolveAuthSessionSlot(inst.get());
    node = std::move(slot.nodeId);
    account = std::move(slot.accountId);
  } else if (node.empty()) {
    node = inst->selectNodeId();
  }
  if (account.empty()) return;
  const std::string text = TrimSpace(msg);
  if (code == 0) code = kTokenExpiredCode;

  // Checked ahead of the purge: while the flags suppress the report, a background slot keeps its
  // saved sign-in too.
  if (shouldSuppressAuthSessionInvalid(inst.get())) {
    biz::ProcessInfo("", "", "emitAuthSessionInvalid suppress nodeId=%v accountId=%v code=%v", node, account, code);
    return;
  }
  if (!slotIsActive(inst.get(), node, account)) {
    purgePassiveInvalidLoginSession(node, account);
    biz::ProcessInfo("", "", "emitAuthSessionInvalid purge background slot nodeId=%v accountId=%v code=%v", node,
                     account, code);
    return;
  }
  if (!findLoginedEntry(node, account)) {
    biz::ProcessInfo("", "", "emitAuthSessionInvalid skip slot already removed nodeId=%v accountId=%v code=%v", node,
                     account, code);
    return;
  }
  // Marked before the event goes out, so a further failure reported during the emission already
  // finds the flag set.
  markAuthSessionInvalidNotified(*inst);
  emitRequiringActiveSlot(inst, "OnAuthTokenInvalid", invalidPayload(node, account, code, text), node, account);
}

}  // namespace pc::api_impl::slot_events
