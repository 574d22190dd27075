// Conversation changes that arrive while online, toward the folder pages. The folder chains of the
// built-in tabs are not kept yet: changed conversations are reported as changed rows of "all" and
// removed ones as deleted rows of "all", which is what the host's window of "all" shows while its
// chain is empty.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv_events/folder_list_events.h"
#include "export/api_impl/core/core_instance.h"

namespace pc::api_impl::conv_events {

// Changed conversations; nothing for no items.
void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ConvListItems& items);

// The minimal item of a removed conversation in the current space.
nlohmann::ordered_json removedConvItem(const core::CoreInstance& inst, std::string_view nodeId, int32_t convType,
                                       std::string_view convId);
// A conversation taken off the folder pages.
void applyFolderConvDeleted(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                            std::string_view convId);

}  // namespace pc::api_impl::conv_events
