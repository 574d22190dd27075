// The rules of ordered history over sequence lists and pages, without a store: when a local page is
// complete enough to answer, which of a pulled and a fresh local page to answer, and how a window
// around an anchor is cut from an older and a newer page. Sequences are server sequences; 0 and
// negative ones belong to messages the server has not numbered (unsent ones).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "internal/conversation_msg/history_page.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_history {

using HistoryPage = conversation_msg::GetAdvancedHistoryMessageListCallback;

// The `Seq` of every message of the page, in page order, zero and negative ones included.
std::vector<int64_t> rawPageSeqs(const HistoryPage& page);
// The positive sequences sorted ascending; duplicates are kept (they count as holes).
std::vector<int64_t> positiveSeqsSorted(std::span<const int64_t> seqs);
// The floor history may reach: the pull minimum, at least 1.
int64_t historyFloor(int64_t pullMinSeq);

// Whether a local page must be completed from the server. Older direction: `anchor` is the
// exclusive cursor, or with `strict` the sequence the page must contain (a first page must hold the
// newest message). The newer direction answers with needRemoteNewerHistoryAfterLocalPage.
bool needRemoteHistoryAfterLocalPage(int64_t anchor, std::span<const int64_t> rawSeqs, int want, bool strict,
                                     int64_t pullMinSeq, bool newer, int64_t tip);
// Newer direction: the page must join its cursor, have no hole, and be full unless it reaches the
// tip.
bool needRemoteNewerHistoryAfterLocalPage(int64_t anchor, std::span<const int64_t> rawSeqs, int want, bool strict,
                                          int64_t pullMinSeq, bool newer, int64_t tip);

// A page saying it is the end while its lowest message is above the floor is not the end: the
// store simply holds nothing older.
void clearLocalHistoryEndAboveFloor(HistoryPage& page, int64_t pullMinSeq);

// A page that does not join its exclusive cursor `startSeq`: nothing numbered while the cursor is
// above 1, or a gap of more than one sequence between the cursor and the page.
bool historyPageDetachedFromCursor(const HistoryPage& page, int64_t startSeq, bool newer);
// After a pull: the pulled page when the fresh local one is missing, empty or detached from its
// cursor; otherwise the local page, which is not the end while the server has more.
HistoryPage mergeLocalHistoryAfterRemote(const HistoryPage* local, const HistoryPage* remote, int64_t startSeq,
                                         bool newer);

// How a window of `total` messages is split: the older half holds the anchor.
struct MidWants {
  int olderWant = 1;
  int newerWant = 0;
};
MidWants splitMidCount(int total);
// The window around anchor `anchor`: the nearest `olderWant` messages at or below it and the
// nearest `newerWant` above it, ascending by sequence; filled from the other side up to `total`
// when one side is short. Messages without a positive sequence are left out.
std::vector<sdk_struct::MsgStruct> mergeMidMessageLists(const HistoryPage* older, const HistoryPage* newer,
                                                        int64_t anchor, int olderWant, int newerWant, int total);

// Newer pages never answer what the host already has: messages numbered 1..lastSeq are dropped
// (unsent ones stay) and the cursor is the highest remaining sequence, else lastSeq.
void clipOrderNewerResult(vymodel::UIOrderOldNewMsgListResult& result, int64_t lastSeq);

// The page size asked by the host: 20 for anything below 1.
int orderPageCount(int16_t count);

}  // namespace pc::api_impl::msg_history
