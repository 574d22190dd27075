// The conversation the host has open in an instance, kept under the instance lock and handed out
// as copies, with the server sequence last seen for it and the mark that a draft was saved since it
// changed; and the tests of whether a row or a key is that conversation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_active {

using vymodel::ConvUniqueModel;

std::optional<ConvUniqueModel> getActiveConv(const core::CoreInstance& inst);
// Stores a copy; none also forgets the sequence seen (a new key leaves it to the caller).
void setActiveConv(core::CoreInstance& inst, const std::optional<ConvUniqueModel>& key);
int64_t getActiveMaxTSeq(const core::CoreInstance& inst);
void setActiveMaxTSeq(core::CoreInstance& inst, int64_t maxTSeq);
void markDraftHasChange(core::CoreInstance& inst);
// The draft mark, cleared.
bool consumeDraftHasChange(core::CoreInstance& inst);
// Clears the open conversation (and its sequence) only when it is this one.
void clearActiveConvIfMatch(core::CoreInstance& inst, const ConvUniqueModel& key);

// Whether the row is the conversation of the key: the row's host type and id (special rows by
// their fixed ids) in the row's space, under the key's node.
bool localConversationMatchesActive(const ConvUniqueModel* active, const model_struct::LocalConversation* row);
// Whether (type, id) in the space is the open conversation: a special id sets its own type; a
// blank space means the space bound to the calling task.
bool isEnterConvUnique(const core::CoreInstance& inst, int32_t convType, std::string_view convId,
                       std::string_view spaceId);

}  // namespace pc::api_impl::conv_active
