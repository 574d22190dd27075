/*
 * Keeps push registration state in the key-value store in two independent parts: one registration
 * id for the device, stored as bytes, and one JSON record per node. Save, load and clear build the
 * record key through the same function, so node ids that differ only in outer spaces reach the
 * same record, and each turns away a blank node first. Loads do not tell a missing value from a
 * failed read, while the store and save calls return the store's error.
 */
#include "export/api_impl/core/push_register/push_records.h"

#include <chrono>

#include "compat/kv/kv.h"
#include "export/api_impl/core/push_register/module_log.h"
#include "pkg/timer/clock.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::push_register {

// A blank node would give the bare "push_register_succ_", a key shared by all blank ids, which is
// why callers test for it first.
std::string pushRegisterSuccKey(std::string_view nodeId) {
  return std::string(kLegacySuccKey) + "_" + text::Trimmed(nodeId);
}

errs::Error storePushRegisterID(std::string_view regId) {
  const std::string id = text::Trimmed(regId);
  if (id.empty()) return nullptr;
  if (auto err = kv::PutBytes(kv::kScopeBlank, kPushRegisterIdKey, id)) return err;
  biz::ProcessInfo("", kModule, "pushRegister store regId ok len=%d", id.size());
  return nullptr;
}

std::string loadPushRegisterID() {
  auto bytes = kv::GetBytes(kv::kScopeBlank, kPushRegisterIdKey);
  return bytes ? text::Trimmed(*bytes) : std::string();
}

std::optional<PushRegisterSucc> loadPushRegisterSuccForNode(std::string_view nodeId) {
  if (text::IsBlank(nodeId)) return std::nullopt;
  PushRegisterSucc rec;
  if (kv::GetJSON(kv::kScopeBlank, pushRegisterSuccKey(nodeId), rec)) return std::nullopt;
  // A record without a registration id proves no registration, so it counts as absent.
  if (text::IsBlank(rec.regId)) return std::nullopt;
  return rec;
}

errs::Error savePushRegisterSuccForNode(std::string_view nodeId, std::string_view regId,
                                        const std::vector<std::string>& accounts) {
  if (text::IsBlank(nodeId)) return nullptr;
  const auto now = timer::DefaultClock()->WallNow().time_since_epoch();
  PushRegisterSucc rec{std::string(regId), accounts,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now).count()};
  return kv::PutJSON(kv::kScopeBlank, pushRegisterSuccKey(nodeId), rec);
}

void clearPushRegisterSuccForNode(std::string_view nodeId, std::string_view reason) {
  if (text::IsBlank(nodeId)) {
    biz::ProcessWarn("", kModule, "pushRegister clear succ skip emptyNode reason=%s", reason);
    return;
  }
  const std::string node = text::Trimmed(nodeId);
  if (auto err = kv::Delete(kv::kScopeBlank, pushRegisterSuccKey(node))) {
    biz::ProcessWarn("", kModule, "pushRegister clear succ failed reason=%s nodeId=%s err=%v", reason, node, err);
    return;
  }
  // Reached only after the node's own delete succeeded; the result is dropped because the legacy
  // record is never read here.
  kv::Delete(kv::kScopeBlank, kLegacySuccKey);
  biz::ProcessInfo("", kModule, "pushRegister clear succ reason=%s nodeId=%s", reason, node);
}

}  // namespace pc::api_impl::push_register
