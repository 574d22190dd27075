#include "export/api_impl/conv/events/conv_visibility.h"

#include "export/api_impl/conv/item/conv_keys.h"

namespace pc::api_impl::conv_events {
namespace {

constexpr int32_t kRowWaitDelete = 2;
constexpr int32_t kRowWaitDisband = 4;

bool hiddenByUser(const model_struct::LocalConversation& row) { return row.LastMsgSendTime < row.HideTime; }

}  // namespace

bool isHiddenLocalConversation(const model_struct::LocalConversation* row) {
  if (!row) return false;
  if (hiddenByUser(*row)) return true;
  if (row->ConvType == conv_item::kConvSelfCmdSync) return true;
  if (row->Status != kRowWaitDelete) return false;
  if (row->ConvType == conv_item::kConvGroup) return row->LastMsgSendTime <= 0 && row->LocalDraftTextTime <= 0;
  return row->ConvType != conv_item::kConvSingle;
}

bool shouldOmitFromConvList(const model_struct::LocalConversation* row) {
  if (!row) return false;
  if (hiddenByUser(*row)) return true;
  if (row->ConvType == conv_item::kConvGroup && row->Status == kRowWaitDisband) return false;
  return isHiddenLocalConversation(row);
}

}  // namespace pc::api_impl::conv_events
