// The unread number a conversation shows in lists and folder counts.
#pragma once

#include <cstdint>

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_item {

// 0 without a row; for the open conversation only its unread mark counts; memos and own commands
// never have unread; otherwise the display sequences past the furthest read or cleared point, and at
// least 1 when the conversation is marked unread. Mute and hiding do not change it.
int64_t displayUnreadCount(const model_struct::LocalConversation* row, bool isActiveConversation);

}  // namespace pc::api_impl::conv_item
