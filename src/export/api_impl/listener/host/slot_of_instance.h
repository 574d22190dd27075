// Which signed-in slot (node and account) an instance serves.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::listener {

// The engine's signed-in user when there is one, else the instance's account; "" without instance.
std::string accountIDForRouting(const core::CoreInstance* inst);

struct SlotIds {
  std::string nodeId;
  std::string accountId;
};
// The trimmed configured node and the trimmed routing account; both empty without an instance.
SlotIds resolveAuthSessionSlot(const core::CoreInstance* inst);
// node + "_" + account when both are non-empty; "" otherwise.
std::string slotKeyOf(std::string_view nodeId, std::string_view accountId);

}  // namespace pc::api_impl::listener
