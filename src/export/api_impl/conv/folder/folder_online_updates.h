// Conversation changes that arrive while online, applied to the built-in folder tabs: written into
// their chains, reported only where they fall inside the host's window (or are new to the folder),
// removed conversations taken off every folder, and every 80th change a pull of the open tab.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_folder {

inline constexpr int kProactivePullThreshold = 80;

// Changed conversations for "all", "filter_frd", "filter_grp" and "filter_unread" in that order,
// then the proactive pull count and the custom folders.
void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ListItems& items);

// Counts one online update; the 80th starts a pull of the node's open tab ("all" when none) and
// starts the count again.
void maybeProactiveFolderSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId);

// Takes the conversation off every built-in folder it belongs to by its type (and "filter_unread"),
// clears a window whose bottom it was, and drops its entries of every folder of the space.
void applyFolderConvDeleted(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                            std::string_view convId);

// Whether a removed conversation lay inside the host's window (logged): never for an uninitialised
// state or a conversation outside the chain; else when there is no window, it is the window's
// bottom, or it does not sort after the bottom.
bool folderDeleteShouldReport(bool initialized, bool inChain, const ListItem& item, const ListItem* gate);

}  // namespace pc::api_impl::conv_folder
