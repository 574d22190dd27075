// The remembered selected space of each signed-in slot (scope "main_space", key "<node>_<account>").
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::space_store {

// Trimmed node + "_" + trimmed account.
std::string mainSpaceKVKey(std::string_view nodeId, std::string_view accountId);
// The trimmed stored space; "" when either identifier is blank, nothing is stored or the store fails.
std::string loadMainSpaceId(std::string_view nodeId, std::string_view accountId);
// Nothing when any of the three is blank; store failures are ignored.
void saveMainSpaceId(std::string_view nodeId, std::string_view accountId, std::string_view spaceId);

}  // namespace pc::api_impl::space_store
