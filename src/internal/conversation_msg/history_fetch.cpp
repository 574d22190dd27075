// Pulling one history page for a page being built: the request, the store step and the merge of
// the pulled rows into the working list.
#include <algorithm>
#include <unordered_map>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "internal/interaction/long_conn_mgr.h"
#include "pkg/api/records.h"
#include "pkg/converter/converter.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg {

Result<bool> Conversation::fetchHistoryPageWantUi(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                                  std::vector<LocalChatLog>* list,
                                                  const historyCursor* cursorAt) {
  const int64_t visible = static_cast<int64_t>(countHistoryVisible(*list));
  if (page.startTime == 0 && longConnMgr_ && !longConnMgr_->IsConnectedOnLock()) {
    return std::unexpected(errs::New("not connected"));
  }
  const historyCursor cursor =
      cursorAt ? *cursorAt : historyWantUiCursor(page.newer, page.startSeq, page.startClientMsgID, *list);
  api::PullMsgResultReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = page.convId;
  req.convType = page.convType;
  const int64_t wanted = int64_t{page.count} - visible;
  req.wantUi = wanted > 0 ? wanted : kHistoryDefaultWantUi;
  req.startSeq = cursor.seq;
  req.direction = std::string(cursor.direction);
  auto resp = pullMsgResultWithFallback(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->msgs.empty()) return resp->hasMore;

  // A pulled row of a message the list shows keeps what this device noted on it.
  std::unordered_map<std::string, std::string> localExById;
  for (const auto& row : *list) {
    if (!row.ClientMsgID.empty() && !row.LocalEx.empty()) localExById.emplace(row.ClientMsgID, row.LocalEx);
  }
  const std::string conversationID = opaqueConvID(page.convType, page.convId);
  std::map<std::string, protocol::sdkws::PullMsgs> pulled;
  pulled[conversationID].Msgs = std::move(resp->msgs);
  pullMessageIntoTable(ctx, pulled, list);

  // The store step decrypted the messages in place and gave server-deleted ones their placeholder
  // identifiers. Messages of another conversation were not stored, so the page does not show them.
  const std::string hashShare = resolveHashShareByKey(ctx, page.convType, page.convId);
  std::vector<LocalChatLog> rows;
  for (auto& msg : (*pulled[conversationID].Msgs)) {
    const msgConvKey key = msgConvKeyFromMsgData(&msg, loginUserID_);
    if (!key.Valid() || opaqueConvID(key.ConvType, key.ConvId) != conversationID) continue;
    LocalChatLog row = converter::MsgDataToLocalChatLog(msg, hashShare, ctx.get());
    if (auto it = localExById.find(row.ClientMsgID); it != localExById.end()) row.LocalEx = it->second;
    rows.push_back(std::move(row));
  }
  // The server answers ascending; an older page runs newest first.
  if (!page.newer) std::reverse(rows.begin(), rows.end());
  *list = mergeSortedArrays(*list, rows, kHistoryMergeCap, !page.newer);
  return resp->hasMore;
}

}  // namespace pc::conversation_msg
