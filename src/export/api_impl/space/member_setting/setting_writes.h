// Changes of the own member setting of a space: the platform's update and the copy kept in the
// joined-space record. The record is patched only after the platform accepted the change.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::space_member_setting {

inline constexpr std::string_view kMemberSettingUpdatePath = "/platform/space/member/setting/update";

// POSTs the patch as the update body in the task's bound space; the answer's data text. An empty
// patch, or one that is not an object, is 50110 without a request.
std::expected<std::string, errs::Error> postPlatformAccountSettingUpdate(const ccontext::ContextPtr& ctx,
                                                                         const core::CoreInstancePtr& inst,
                                                                         std::string_view tId,
                                                                         const nlohmann::json& patch);

// Merges the patch into the cached setting of the space in the joined-space record of the
// instance's selected node and signed-in account, under the record's slot lock so concurrent
// patches keep each other's keys. Nothing for an empty patch, a blank space or no account.
void applySpaceFriendSettingLocalPatch(const core::CoreInstance* inst, std::string_view spaceId,
                                       const nlohmann::json& patch);

}  // namespace pc::api_impl::space_member_setting
