/*
 * Reads the node and account an instance serves, and joins such a pair into one key text.
 */
#include "export/api_impl/listener/host/slot_of_instance.h"

#include "pkg/ccontext/trim.h"

namespace pc::api_impl::listener {

std::string accountIDForRouting(const core::CoreInstance* inst) { return inst ? inst->loginUserID() : std::string(); }

SlotIds resolveAuthSessionSlot(const core::CoreInstance* inst) {
  if (inst == nullptr) return {};
  return {inst->selectNodeId(), ccontext::TrimSpace(accountIDForRouting(inst))};
}

std::string slotKeyOf(std::string_view nodeId, std::string_view accountId) {
  // A half-known slot gets no key: "n1" with "" gives "", not "n1_", while "n1" with "u7" gives
  // "n1_u7".
  if (nodeId.empty() || accountId.empty()) return {};
  std::string key(nodeId);
  key += '_';
  key += accountId;
  return key;
}

}  // namespace pc::api_impl::listener
