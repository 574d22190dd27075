// The steps that may replace a list item's preview line after it was built from the row's stored
// latest message: the newest local message when it is newer, the mention tags of unread mentions,
// and the draft of a conversation that is not open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_events {

// The message as the item's preview: its line, send time as order and update time, shown status and
// a larger server sequence. Nothing for a deleted message (status 4 or 5) or an empty line.
void applyLatestMsgToConvListItem(core::CoreInstance& inst, nlohmann::ordered_json* item,
                                  const sdk_struct::MsgStruct& msg);

// The conversation's newest stored message replaces the preview when it is newer than what the item
// shows (by display sequence, or by send time when it has none), or unconditionally when the item
// shows nothing or everything visible was deleted. At most one local message is read. Nothing
// unless the engine is signed in, nor for the own-command conversation.
// With `read` (the newest messages of a whole page, read at once by (type, id)) the item takes its
// message from there and reads none itself.
using LatestMsgsRead = std::map<std::pair<int32_t, std::string>, sdk_struct::MsgStruct>;
void enrichConvListItemFromLocalLatestMsg(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          nlohmann::ordered_json* item, const model_struct::LocalConversation* row,
                                          const LatestMsgsRead* read = nullptr);

// With unread messages: the mention list, and the "[@All]"/"[@Me]" tags before the preview line.
void applyConvAtHighlightToItem(core::CoreInstance& inst, nlohmann::ordered_json* item,
                                const model_struct::LocalConversation* row);

// Whether the item's (type, id, space) is the open conversation.
bool isEnterConvItem(const core::CoreInstance& inst, const nlohmann::ordered_json& item);

// The draft line replaces the preview unless the conversation is the open one (by its row or by the
// item), whose draft stays in the input box.
void applyConvListDraftPreviewToItemIfInactive(core::CoreInstance& inst, const model_struct::LocalConversation* row,
                                               nlohmann::ordered_json* item, std::string_view draftText);

}  // namespace pc::api_impl::conv_events
