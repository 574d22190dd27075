// Which latest-message preview wins, and the merge of an incoming conversation row into a stored one.
#include <algorithm>

#include "internal/conversation_msg/conv_rows.h"
#include "pkg/constant/constant.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {
namespace {

// The read position never lies beyond the newest message (once there is one).
void capReadAtNewest(LocalConversation* row) {
  // With MaxUiSeq 8 a ReadUiSeq of 12 becomes 8; with MaxUiSeq 0 the newest message is not known
  // and 12 stays.
  if (row->MaxUiSeq > 0 && row->MaxUiSeq < row->ReadUiSeq) row->ReadUiSeq = row->MaxUiSeq;
}

void copyPreview(LocalConversation* to, const LocalConversation& from) {
  to->LastMessage = from.LastMessage;
  to->LastMsgSendTime = from.LastMsgSendTime;
  to->LastMsgId = from.LastMsgId;
}

}  // namespace

bool lastMsgPreviewEmpty(const LocalConversation* row) {
  if (!row || constant::TrimSpace(row->LastMessage).empty()) return true;
  // Text that is present still counts as empty once everything up to the newest message is
  // deleted: with DelUiSeq 10, a MaxUiSeq of 10 is empty and 11 is not. With DelUiSeq 0 the text
  // alone decides.
  return row->DelUiSeq > 0 && row->MaxUiSeq <= row->DelUiSeq;
}

// Past the special cases, sequence decides before time. Against a stored MaxUiSeq of 10, an
// incoming 10 replaces and 9 does not, while 0 means no sequence is known and only a strictly
// later send time replaces.
bool shouldReplaceIncomingLastMsg(const LocalConversation* stored, const LocalConversation* incoming, bool force) {
  if (!stored || !incoming) return false;
  // The command conversation's preview goes by send time alone.
  if (stored->ConvType == constant::SelfCmdSyncChatType) {
    return force || incoming->LastMsgSendTime >= stored->LastMsgSendTime;
  }
  if (force || lastMsgPreviewEmpty(stored)) return true;
  if (incoming->MaxUiSeq != 0) return incoming->MaxUiSeq >= stored->MaxUiSeq;
  return incoming->LastMsgSendTime > stored->LastMsgSendTime;
}

// The sequences only rise, except that the read position is capped last, against the merged
// maximum: stored 5 with incoming MaxUiSeq 8 and ReadUiSeq 9 ends with both at 8.
void overlayIncomingConversation(LocalConversation* stored, const LocalConversation* incoming) {
  if (!stored || !incoming) return;
  if (shouldReplaceIncomingLastMsg(stored, incoming, false)) copyPreview(stored, *incoming);
  stored->MaxTSeq = std::max(stored->MaxTSeq, incoming->MaxTSeq);
  stored->MaxUiSeq = std::max(stored->MaxUiSeq, incoming->MaxUiSeq);
  stored->AtUserSeq = std::max(stored->AtUserSeq, incoming->AtUserSeq);
  stored->AtAllSeq = std::max(stored->AtAllSeq, incoming->AtAllSeq);
  stored->ReadUiSeq = std::max(stored->ReadUiSeq, incoming->ReadUiSeq);
  capReadAtNewest(stored);
}

std::pair<int64_t, int64_t> seqsFromLastMessage(std::string_view lastMessage) {
  std::string text = constant::TrimSpace(lastMessage);
  if (text.empty()) return {0, 0};
  sdk_struct::MsgStruct msg;
  // Read returns a true value on failure; an unreadable preview then gives zeros, which cannot
  // raise a positive maximum.
  if (jsonx::Read(text, msg)) return {0, 0};
  return {msg.Seq, msg.UiSeq};
}

// Updates the row in memory and returns the columns to write, or nothing when no column needs
// writing.
std::optional<ColumnMap> addConOrUpLatMsgCols(LocalConversation* stored, const LocalConversation* incoming,
                                              bool force) {
  if (!stored || !incoming) return std::nullopt;
  // Must be decided before the maxima rise. With stored MaxUiSeq 4, incoming 5 and a preview at
  // 12, the incoming preview wins now, but would lose as 5 against 12 afterwards.
  const bool replace = shouldReplaceIncomingLastMsg(stored, incoming, force);
  const int64_t oldMaxTSeq = stored->MaxTSeq;
  const int64_t oldMaxUiSeq = stored->MaxUiSeq;
  const int64_t oldReadUiSeq = stored->ReadUiSeq;
  ColumnMap columns;

  auto [previewTSeq, previewUiSeq] = seqsFromLastMessage(incoming->LastMessage);
  stored->MaxTSeq = std::max({stored->MaxTSeq, previewTSeq, incoming->MaxTSeq});
  stored->MaxUiSeq = std::max({stored->MaxUiSeq, previewUiSeq, incoming->MaxUiSeq});
  // Both maxima are written together even when only one has changed.
  if (stored->MaxTSeq != oldMaxTSeq || stored->MaxUiSeq != oldMaxUiSeq) {
    columns["max_t_seq"] = stored->MaxTSeq;
    columns["max_ui_seq"] = stored->MaxUiSeq;
  }

  stored->ReadUiSeq = std::max(stored->ReadUiSeq, incoming->ReadUiSeq);
  capReadAtNewest(stored);
  // Compared after the cap, so a stored read position that the cap lowers is written too.
  if (stored->ReadUiSeq != oldReadUiSeq) columns["read_ui_seq"] = stored->ReadUiSeq;

  if (replace) {
    columns["last_msg_send_time"] = incoming->LastMsgSendTime;
    columns["last_message"] = incoming->LastMessage;
    if (!incoming->LastMsgId.empty()) columns["last_msg_id"] = incoming->LastMsgId;
    copyPreview(stored, *incoming);
  }
  if (columns.empty()) return std::nullopt;
  return columns;
}

}  // namespace pc::conversation_msg
