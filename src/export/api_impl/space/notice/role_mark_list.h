// The role-mark list of a space (the accounts the host shows a role mark next to): fetched from the
// platform, stored per (node, space), and replaced by the platform's notice that the list changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::space_notice {

inline constexpr std::string_view kRoleMarkListPath = "/platform/space/role/mark/list";
inline constexpr std::string_view kRoleMarkListChanged = "role_mark_list_changed";
// Stored for a space whose list the platform answers with no data.
inline constexpr std::string_view kEmptyRoleMarkList = R"({"list":[]})";

// The payload's `roleMarkedVer`: an integer, a number with a fraction (cut toward zero, held within
// 64 bits) or a text holding a JSON number; anything else 0.
int64_t roleMarkedVerFromPayload(const nlohmann::json& payload);

// POSTs {"spaceId": trimmed space} and stores the answer's data (kEmptyRoleMarkList when it has
// none) as the list of (node, trimmed space). The request's error, else the store's. The version is
// left to the caller.
errs::Error refreshRoleMarkList(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                std::string_view tId, std::string_view nodeId, std::string_view spaceId);

// Fetch, store and, for the selected space, rebuild the show marks; failures are logged. Nothing
// without a live access token.
void refreshRoleMarkListOnInst(const core::CoreInstancePtr& inst, std::string_view spaceId, std::string_view tId);

// Takes every notice whose action is "role_mark_list_changed", whatever its kind: a pushed list is
// stored (unless older than the stored version) and the version raised; a notice without a list
// starts a refresh on a task of its own that keeps the notice's space binding.
bool tryHandleRoleMarkListNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                 std::string_view spaceId, std::string_view groupId,
                                 std::string_view operatorAccountId, const nlohmann::json& payload);

}  // namespace pc::api_impl::space_notice
