// Group notices of the platform (kind "group" of the long connection's notices): the relation
// stored with the local group conversation is kept up to date, the conversation follows the own
// account's joins, removals and leaves and the group's dismissal, and the host hears of changed
// staff members and shown group details. Other devices and other members' actions reach this
// client only this way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::group_notice {

inline constexpr std::string_view kGroupNoticeOp = "group_platform_notify";
inline constexpr std::string_view kGroupNoticeTag = "groupRole";

enum class GroupNoticeHandling { None, Join, Kick, Leave, Dismiss, Staff, GroupInfo, NicknameOnly };

// The handling of an action, compared exactly (letter case included); None when not a group action.
GroupNoticeHandling groupNoticeHandling(std::string_view action);

// The payload's "kicked": its texts trimmed, blank and other values dropped; none for anything else.
std::vector<std::string> kickedAccountsFromPayload(const nlohmann::json& payload);
// Up to three distinct ids, in order: the payload's `accountId`, the new owner, and the owner
// before this notice when it is not the new one.
std::vector<std::string> staffAccountsFromPayload(const nlohmann::json& payload, std::string_view previousOwner);

// Claims every notice of kind "group" whose action is a group action (true), whatever came of it;
// anything else is left to the next handler (false).
bool tryHandleGroupPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                  std::string_view spaceId, std::string_view groupId,
                                  std::string_view operatorAccountId, const nlohmann::json& payload);

// Installs the handler as the group link of the notice chain.
void Install();

}  // namespace pc::api_impl::group_notice
