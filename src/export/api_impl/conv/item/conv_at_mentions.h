// Unread mentions of a conversation: whether the user was mentioned personally or with everybody
// since the last read, the mention list the host scrolls by, and the highlighted tags put in front
// of the preview line.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_item {

inline constexpr int32_t kAtTypeMe = 1;
inline constexpr int32_t kAtTypeAll = 2;
inline constexpr int32_t kAtTypeBoth = 3;

struct ConvAtFlags {
  bool atMe = false;
  bool atAll = false;
};
// Both false without row, for memos and own commands, or while nothing is unread (the open-chat
// rule aside); else each mention sequence past the read position.
ConvAtFlags convUnreadAtFlags(const model_struct::LocalConversation* row);

// The "groupAtInfoList" text: one entry per flag, three ({3, me}, {2, all}, {1, me}) with both;
// "" with neither.
std::string buildGroupAtInfoListJSON(const model_struct::LocalConversation* row);

// Puts "[@All]" and/or "[@Me]" (everybody first), one blank and the old text into the item's
// preview line, with one range over each tag (UTF-16 units). Nothing when the line has no text or
// a needed tag translates to nothing.
void prefixConvAtTags(nlohmann::ordered_json* item, const ConvAtFlags& flags);

}  // namespace pc::api_impl::conv_item
