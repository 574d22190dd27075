// The node's unread total with its joined spaces, as the host reads it.
#pragma once

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_ops {

// {"totalUnreadCount", "nodeId", "spaces": [{"spaceId", "unreadCount"}]}, spaces in id order;
// without an instance a total of 0, an empty node and no spaces.
nlohmann::ordered_json buildTotalUnreadPullPayload(const core::CoreInstance* inst);

}  // namespace pc::api_impl::conv_ops
