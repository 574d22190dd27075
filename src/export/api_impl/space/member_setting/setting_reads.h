// Reading the own member setting of a space: from the joined-space record when it is cached there,
// else from the platform, whose answer is then cached. Flags are read leniently (boolFromAny).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::space_member_setting {

// The friend-adding view of the space's setting, with the signed-in account as AccountID. 50103
// without an instance, 50110 for a blank space, 50125 without a signed-in account; the platform
// read's error when the setting is not cached.
std::expected<core::platformAccountSettingView, errs::Error> loadSpaceApplyFrdSetting(const core::CoreInstancePtr& inst,
                                                                                      const ccontext::ContextPtr& ctx,
                                                                                      std::string_view operationId,
                                                                                      std::string_view spaceId);

// {"nodeId": trimmed node, "config": {"friendAddVerify", "addByFriendQrCode"}}; without a view the
// defaults (true, false).
nlohmann::json spaceMemberConfigFromSetting(std::string_view nodeId,
                                            const std::optional<core::platformAccountSettingView>& view);

// A copy of the own setting of the space the host shows; none without an instance, an account or
// a cached setting.
std::optional<nlohmann::json> uiSpaceMemberSetting(const core::CoreInstance* inst);

// The notification switch of this client's platform in the space: the cached field when present,
// else the platform's setting (cached when the account is known), true when it lacks the field.
// 50110 for an unknown platform or a blank space, 50103 without an instance, 50102 without a token
// when the platform must be asked.
std::expected<bool, errs::Error> resolveSpaceMemberNoticeSwitchOpen(const core::CoreInstancePtr& inst,
                                                                    const ccontext::ContextPtr& ctx,
                                                                    std::string_view operationId,
                                                                    std::string_view spaceId);

}  // namespace pc::api_impl::space_member_setting
