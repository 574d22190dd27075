// Conversation changes that arrive while online, toward the folder pages. The folder chains and the
// report windows belong to the folder tabs, which install the two steps at load; until they do, a
// change reaches no page (the line "folder online step not installed" says so).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_events {

struct FolderOnlineSteps {
  // Changed conversations as list items, written into the built-in folders and reported.
  std::function<void(core::CoreInstance&, std::string_view tId, std::string_view nodeId, const ConvListItems&)>
      applyItems;
  // A conversation taken off every built-in folder.
  std::function<void(core::CoreInstance&, std::string_view tId, std::string_view nodeId, int32_t convType,
                     std::string_view convId)>
      applyDeleted;
};
// Installs both steps; empty steps leave the pages untouched.
void setFolderOnlineSteps(FolderOnlineSteps steps);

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
