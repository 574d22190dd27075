#include "export/api_impl/conv/item/conv_unread.h"

#include <algorithm>

#include "export/api_impl/conv/item/conv_keys.h"

namespace pc::api_impl::conv_item {

int64_t displayUnreadCount(const model_struct::LocalConversation* row, bool isActiveConversation) {
  if (!row) return 0;
  if (isActiveConversation) return row->MarkUnread ? 1 : 0;
  if (row->ConvType == kConvMemos || row->ConvType == kConvSelfCmdSync) return 0;
  const int64_t base = std::max({row->ReadUiSeq, row->SelfClearUiSeq, row->JoinUiSeq, row->SysClearUiSeq});
  // Sequences come from the server; a base beyond the top must not wrap into a huge count.
  int64_t count = row->MaxUiSeq > base ? row->MaxUiSeq - base : 0;
  if (row->MarkUnread && count == 0) count = 1;
  return count;
}

}  // namespace pc::api_impl::conv_item
