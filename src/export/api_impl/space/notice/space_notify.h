// The platform's space notices (membership, access, role, removal, profile and availability of a
// joined space) applied to the slot's joined-space record, and its notice that the node's
// object-store providers changed. Both forward the notice to the host as OnJoinedSpaceChanged.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::space_notice {

inline constexpr std::string_view kObjectProviderChanged = "object_provider_changed";

// Whether the action is one of the nine space actions.
bool isSpaceNoticeAction(std::string_view action);

// The payload's own trimmed `spaceId` names the item: the first object item with that id is
// replaced by the whole payload, else the payload is appended. A blank id changes nothing.
joined_space::Json upsertJoinedPayload(joined_space::Json list, const joined_space::Json& payload);
// The profile members present in the payload (null ones too) set on the first object item of the
// trimmed id; other members stay. No such item: unchanged.
joined_space::Json patchJoinedListFields(joined_space::Json list, std::string_view spaceId,
                                         const joined_space::Json& payload);

// Applies the notice to the joined-space record of the instance's (node, account) as one locked
// read-modify-write, drops a removed space from the sync watermark, then schedules the backfill
// and a forced unread report. Nothing at all without node, account or payload.
void applySpaceNotifyToCache(core::CoreInstance& inst, std::string_view action, std::string_view spaceId,
                             const nlohmann::json& payload);

// Takes the nine space actions whatever the kind; the host hears of each taken notice, also when
// nothing could be changed.
bool tryHandleSpacePlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                  std::string_view spaceId, std::string_view groupId,
                                  std::string_view operatorAccountId, const nlohmann::json& payload);

// Takes "object_provider_changed": a decodable `providers` list replaces the node's stored and
// in-memory providers (with `pvdCfgVer` when it is a number) and is forwarded to the host.
bool tryHandleObjectProviderNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                   std::string_view spaceId, std::string_view groupId,
                                   std::string_view operatorAccountId, const nlohmann::json& payload);

}  // namespace pc::api_impl::space_notice
