// A group's new name or avatar (from a notice's info patch or a fetched profile) written into its
// local conversation row, only the columns that differ, then shown in the folder lists.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::group_conv {

// A group info patch is an object with the optional members `groupName`, `introduction` and
// `avatar` (an avatar object). Its avatar when that names a provider and an object key.
std::optional<vymodel::AvatarRef> patchAvatarRef(const nlohmann::json& patch);

// `show_name` when the patch's trimmed name is a non-blank text other than the row's trimmed name;
// `avatar` when the patch has an avatar whose trimmed provider or object key differs from the
// row's. Empty: nothing to write (a differing object id alone is no change).
db_interface::ColumnMap localGroupConvProfileDiffFields(const model_struct::LocalConversation& row,
                                                       const nlohmann::json& patch);

// The patch of a fetched profile: its trimmed `groupName` and its avatar; none when it has neither.
std::optional<nlohmann::json> groupProfileToConvPatch(const nlohmann::json& profile);

// Re-synchronises the group with its members, then dispatchGroupConvDisplayPatch.
void syncOmbrixGroupInfoEx(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                           const nlohmann::json& patch);
void dispatchGroupConvDisplayPatch(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                   std::string_view groupId, const nlohmann::json& patch);
// The group id is the given one, else the profile's `groupId`.
void syncLocalGroupConvFromProfile(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId, const nlohmann::json& profile);

}  // namespace pc::api_impl::group_conv
