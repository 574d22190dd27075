// Steps of the conversation list that the group routines call and that are built with the list:
// making a missing conversation row, the background pull of a folder page, and the group relation
// kept with the conversation. Until their owner installs them the stand-ins do nothing: no row is
// made, no pull starts and no relation is found.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/grp/conv/group_relation.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::group_conv {

using core::CoreInstance;

// The reason of a folder pull: 1 after a user's action, 2 on load.
inline constexpr int32_t kFolderSyncReasonAction = 1;

struct GroupConvSeams {
  // Makes sure the local conversation exists; the failure when it cannot be made.
  std::function<errs::Error(CoreInstance&, const ccontext::ContextPtr&, int32_t convType, const std::string& convId)>
      ensureLocalOmbrixConversation;
  // Starts the background pull of one folder's first conversation page.
  std::function<void(CoreInstance&, const std::string& operationId, const std::string& nodeId,
                     const std::string& folderId, int32_t reason)>
      triggerFolderConvSync;
  // The relation stored with the local group conversation; none without one.
  std::function<std::optional<GroupRelationPayload>(CoreInstance&, const ccontext::ContextPtr&,
                                                    const std::string& groupId)>
      loadGroupRelationFromLocalConv;
};

// Installs one step; an empty function restores its stand-in.
template <class Fn>
void installGroupConvSeam(Fn GroupConvSeams::* field, Fn fn);
// Restores every stand-in (tests).
void resetGroupConvSeams();

errs::Error ensureLocalOmbrixConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                          const std::string& convId);
void triggerFolderConvSync(CoreInstance& inst, const std::string& operationId, const std::string& nodeId,
                           const std::string& folderId, int32_t reason);
std::optional<GroupRelationPayload> loadGroupRelationFromLocalConv(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                                   const std::string& groupId);
// The holder's "groupRelation" member when it has one (`holder` may be null), else the stored one.
std::optional<GroupRelationPayload> loadGroupRelationPayload(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                             const std::string& groupId,
                                                             const nlohmann::json& holder = nullptr);

namespace detail {
void setGroupConvSeams(const std::function<void(GroupConvSeams&)>& edit);
}  // namespace detail

template <class Fn>
void installGroupConvSeam(Fn GroupConvSeams::* field, Fn fn) {
  detail::setGroupConvSeams([&](GroupConvSeams& seams) { seams.*field = std::move(fn); });
}

}  // namespace pc::api_impl::group_conv
