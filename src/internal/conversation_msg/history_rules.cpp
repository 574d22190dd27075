// The pure rules of history pages: nothing here reads the store or the clock.
#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "internal/conversation_msg/history_page.h"
#include "pkg/constant/constant.h"
#include "protocol/constant/constant.h"

namespace pc::conversation_msg {
namespace {

// A revoke notice from the system only tells the client to revoke; it is never shown itself.
constexpr int32_t kHistoryRevokeNoticeType = 2101;

bool historyKeyBefore(const LocalChatLog& x, const LocalChatLog& y, bool descending) {
  if (descending) return x.SendTime > y.SendTime || (x.SendTime == y.SendTime && x.Seq > y.Seq);
  return x.SendTime < y.SendTime || (x.SendTime == y.SendTime && x.Seq < y.Seq);
}

}  // namespace

bool chatLogHistoryVisible(const LocalChatLog* row) {
  if (!row) return false;
  if (row->MsgKind == constant::MsgKindCommand) return false;
  if (row->ContentType == kHistoryRevokeNoticeType && row->MsgFrom == constant::SysMsgType) return false;
  return protocol::constant::IsHistoryAppVisible(row->Status, row->SessionType, row->ContentType, row->Content);
}

size_t countHistoryVisible(const std::vector<LocalChatLog>& list) {
  return static_cast<size_t>(
      std::count_if(list.begin(), list.end(), [](const LocalChatLog& r) { return chatLogHistoryVisible(&r); }));
}

seqSummary getMaxAndMinHaveSeqList(const std::vector<LocalChatLog>& list) {
  seqSummary s;
  for (const auto& row : list) {
    if (row.Seq == 0) continue;
    if (s.haveSeqList.empty()) {
      s.maxSeq = s.minSeq = row.Seq;
    } else {
      s.maxSeq = std::max(s.maxSeq, row.Seq);
      s.minSeq = std::min(s.minSeq, row.Seq);
    }
    s.haveSeqList.push_back(row.Seq);
  }
  return s;
}

// An older page comes from the store newest first: turned round, it needs no sort (and no moves
// of whole messages).
void sortHistoryOldestFirst(std::vector<sdk_struct::MsgStruct>* msgs) {
  const auto older = [](const sdk_struct::MsgStruct& a, const sdk_struct::MsgStruct& b) {
    return std::tie(a.SendTime, a.Seq, a.ClientMsgID) < std::tie(b.SendTime, b.Seq, b.ClientMsgID);
  };
  const auto notNewer = [&older](const sdk_struct::MsgStruct& a, const sdk_struct::MsgStruct& b) {
    return !older(b, a);
  };
  if (std::adjacent_find(msgs->begin(), msgs->end(), notNewer) == msgs->end()) {
    std::reverse(msgs->begin(), msgs->end());
    return;
  }
  std::stable_sort(msgs->begin(), msgs->end(), older);
}

std::pair<int64_t, int64_t> historyFirstPageCursorOf(int64_t maxTSeq, int64_t lastSendTime) {
  return {maxTSeq > 0 ? seqPlus(maxTSeq, 1) : 0, lastSendTime > 0 ? seqPlus(lastSendTime, 1) : 0};
}

int64_t historyPullFloor(int64_t joinSeq, int64_t selfClearSeq, int64_t sysClearSeq) {
  const int64_t m = std::max({joinSeq, selfClearSeq, sysClearSeq});
  return m >= 1 ? seqPlus(m, 1) : 1;
}

int64_t seqPlus(int64_t seq, int64_t delta) {
  int64_t out = 0;
  if (!__builtin_add_overflow(seq, delta, &out)) return out;
  return delta > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

lostSeqList getLostSeqListWithLimitLength(int64_t from, int64_t to, const std::vector<int64_t>& held,
                                          bool keepFirst) {
  lostSeqList out;
  if (from > to) return out;
  const std::set<int64_t> inRange = [&] {
    std::set<int64_t> s;
    for (int64_t v : held) {
      if (v >= from && v <= to) s.insert(v);
    }
    return s;
  }();
  // The width as an unsigned difference is exact for any bounds; only the full 64-bit range
  // (2^64 sequences) does not fit and saturates.
  const uint64_t width = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
  const uint64_t total = width == std::numeric_limits<uint64_t>::max() ? width : width + 1;
  out.count = total - inRange.size();

  // Walk from the kept end, skipping held ones, until enough are kept; at most
  // kLostSeqKeep + held.size() steps, and never past a bound (so never past the 64-bit range).
  int64_t cur = keepFirst ? from : to;
  while (out.kept.size() < kLostSeqKeep) {
    if (!inRange.contains(cur)) out.kept.push_back(cur);
    if (cur == (keepFirst ? to : from)) break;
    cur += keepFirst ? 1 : -1;
  }
  if (!keepFirst) std::reverse(out.kept.begin(), out.kept.end());
  return out;
}

historyCursor historyWantUiCursor(bool newer, int64_t startSeq, std::string_view startClientMsgID,
                                  const std::vector<LocalChatLog>& list) {
  if (!newer && startClientMsgID.empty() && startSeq >= 1) return {startSeq, kPullOlder};
  const seqSummary s = getMaxAndMinHaveSeqList(list);
  if (!s.haveSeqList.empty()) return newer ? historyCursor{s.maxSeq, kPullNewer} : historyCursor{s.minSeq, kPullOlder};
  return {startSeq < 1 ? 0 : startSeq, newer ? kPullNewer : kPullOlder};
}

historyCursor historyBetweenPagesCursor(const historyPageArgs& page, const std::vector<LocalChatLog>& list) {
  if (!page.newer && !page.startClientMsgID.empty() && page.startSeq >= 1) return {page.startSeq, kPullOlder};
  return historyWantUiCursor(page.newer, page.startSeq, page.startClientMsgID, list);
}

std::vector<LocalChatLog> mergeSortedArrays(const std::vector<LocalChatLog>& a, const std::vector<LocalChatLog>& b,
                                            size_t limit, bool descending) {
  std::vector<LocalChatLog> out;
  out.reserve(std::min(limit, a.size() + b.size()));
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size() && out.size() < limit) {
    if (historyKeyBefore(a[i], b[j], descending)) {
      out.push_back(a[i++]);
    } else {
      out.push_back(b[j++]);
    }
  }
  while (i < a.size() && out.size() < limit) out.push_back(a[i++]);
  while (j < b.size() && out.size() < limit) out.push_back(b[j++]);
  return out;
}

}  // namespace pc::conversation_msg
