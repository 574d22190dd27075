/*
 * Builds the engine's keys for a conversation from the host's values, taking only the routing
 * account and a missing space from the instance. conversationIDForPath uses the type as given,
 * while ensureLocalSourceID first runs it through convTypeForId, so a caller with a special id
 * under another type must convert the type before asking for the path.
 */
#include "export/api_impl/conv/ops/conv_ids.h"

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "protocol/constant/constant.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ops {

namespace keys = conv_item;

int32_t convTypeForId(int32_t convType, std::string_view convId) {
  return keys::specialConvType(convId).value_or(convType);
}

std::string conversationIDForPath(const core::CoreInstance* inst, std::string_view spaceId, int32_t convType,
                                  std::string_view convId) {
  std::string space = text::Trimmed(spaceId);
  if (space.empty() && inst) space = inst->currentSpaceId();
  std::string peer;
  switch (convType) {
    case keys::kConvMemos:
      // Replaces whatever space was found above, so the memos id does not vary with the space.
      space = "main";
      peer = "memos";
      break;
    case keys::kConvNotification:
    case keys::kConvAnnounce:
    case keys::kConvSelfCmdSync:
      peer = std::string(keys::specialConvId(convType));
      break;
    default:
      peer = text::Trimmed(convId);
  }
  return protocol::constant::ConvUniqueId(space, listener::accountIDForRouting(inst), peer, convType);
}

std::string ensureLocalSourceID(int32_t convType, std::string_view convId, std::string_view first,
                                std::string_view second) {
  convType = convTypeForId(convType, convId);
  if (!keys::specialConvId(convType).empty()) {
    // Returned exactly as given; only the other results are trimmed.
    if (!convId.empty()) return std::string(convId);
    return text::Trimmed(first);
  }
  std::string group = text::Trimmed(second);
  // A first value "a" with a second " g " gives "g"; with a blank second it gives "a".
  return group.empty() ? text::Trimmed(first) : group;
}

}  // namespace pc::api_impl::conv_ops
