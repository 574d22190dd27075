// Whether a conversation keeps a draft: a typed or reply draft, or any other non-blank draft text.
#pragma once

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_active {

bool localConversationHasDraft(const model_struct::LocalConversation& row);
// Reads the stored row in the key's space; false without a signed-in engine or a row.
bool conversationHasDraft(const core::CoreInstance& inst, const vymodel::ConvUniqueModel& key);

}  // namespace pc::api_impl::conv_active
