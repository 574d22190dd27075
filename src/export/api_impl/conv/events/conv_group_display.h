// The group side of a conversation's display: the host conversation record with its input
// restriction and group fields, and the list item shown again when a group's restriction moved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_events {

// The host record of a conversation; without a row only its keys, the current space and the show
// name resolved without a row.
vymodel::Conversation localConversationToVY(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view tId, std::string_view nodeId, int32_t convType,
                                            std::string_view convId, const model_struct::LocalConversation* row);

// Shows the group's list item again so that it carries the new input restriction.
void notifyGroupConvInputRestrictionChanged(core::CoreInstance& inst, const std::string& groupId);

}  // namespace pc::api_impl::conv_events
