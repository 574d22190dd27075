// What the friend request calls make of the platform's answers and of the own account: the request
// rows shown to the host, the "became friends at once" answer and the greeting sent when the user
// writes none.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::friends {

// The host's row of one friend request; null for a row that names no friend (it is left out).
nlohmann::ordered_json mapPlatformFriendApplyRow(const nlohmann::json& row, std::string_view nodeId);

// Whether a friend request made the two friends at once: only a data object holding `becameFriend`
// true says so; no data, null or anything unreadable means the request waits.
bool becameFriendFromApplyData(std::string_view data);

// The greeting of a friend request without a message: "frd_hello_im" of the language pack with the
// own nickname of the shown space, else the own account id. Empty without a cached own account or
// without either name.
std::string defaultFrdApplyReqMsg(core::CoreInstance& inst);

}  // namespace pc::api_impl::friends
