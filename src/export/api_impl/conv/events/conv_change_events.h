// The engine's new and changed conversations turned into host list items for the folder pages, and
// the two single-conversation entry points: show one conversation again after a local change, and
// take one off the folder pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::conv_events {

// {"nodeId", "folderId": "all", "convList"} of the rows that are shown; "" when none is, or when
// the JSON is not a list of rows.
std::string buildFolderConvListChangedPayload(core::CoreInstance& inst, const std::string& conversationsJSON);

// The engine's conversation report (a JSON list of local rows) toward the folder pages; a report
// that shows nothing still queues the folder unread report.
void emitFolderConvListChanged(core::CoreInstance& inst, const std::string& conversationsJSON);

// Takes the conversation off the folder pages; nothing for a blank id or the own-command conversation.
void emitFolderConvListDeletedForSceneConv(core::CoreInstance& inst, std::string_view tId, int32_t convType,
                                           std::string_view convId);

// Shows the stored conversation again after a local change, or takes it off the pages when it is
// no longer listed. Nothing unless the engine is signed in and the row can be read.
void notifyConversationDisplayChanged(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      int32_t convType, std::string_view convId);

}  // namespace pc::api_impl::conv_events
