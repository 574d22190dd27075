/*
 * Judges pages of history by their message sequences alone and merges, cuts or clips them; nothing
 * here reads a store or keeps state between calls. Both completeness checks reduce a page to its
 * sorted positive sequences, then look for holes, a gap to the cursor and a short count. After a
 * pull, the detachment test decides which page answers. For a window around an anchor, the total
 * is split into two wants, and the window is then cut from an older and a newer page.
 */
#include "export/api_impl/msg/history/history_rules.h"

#include <algorithm>
#include <map>

namespace pc::api_impl::msg_history {
namespace {

using conversation_msg::seqPlus;

// Neighbours that do not follow each other by exactly one: a gap, or the same sequence twice.
bool hasHole(std::span<const int64_t> sorted) {
  // Starts at the second element, so an empty list or a single sequence has no hole. The list 5,
  // 6, 8 has one, because 8 is not 7.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] != seqPlus(sorted[i - 1], 1)) return true;
  }
  return false;
}

// Ascending, so callers take front() as the page's lowest sequence and back() as its highest, once
// they have ruled out an empty list.
std::vector<int64_t> pagePositiveSeqs(const HistoryPage& page) {
  const std::vector<int64_t> raw = rawPageSeqs(page);
  return positiveSeqsSorted(raw);
}

bool bySeq(const sdk_struct::MsgStruct* a, const sdk_struct::MsgStruct* b) { return a->Seq < b->Seq; }

}  // namespace

std::vector<int64_t> rawPageSeqs(const HistoryPage& page) {
  std::vector<int64_t> out;
  out.reserve(page.MessageList.size());
  for (const auto& m : page.MessageList) out.push_back(m.Seq);
  return out;
}

std::vector<int64_t> positiveSeqsSorted(std::span<const int64_t> seqs) {
  std::vector<int64_t> out;
  out.reserve(seqs.size());
  for (int64_t s : seqs) {
    if (s > 0) out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int64_t historyFloor(int64_t pullMinSeq) { return std::max<int64_t>(pullMinSeq, 1); }

bool needRemoteHistoryAfterLocalPage(int64_t anchor, std::span<const int64_t> rawSeqs, int want, bool strict,
                                     int64_t pullMinSeq, bool newer, int64_t tip) {
  if (newer) return needRemoteNewerHistoryAfterLocalPage(anchor, rawSeqs, want, strict, pullMinSeq, newer, tip);
  const int64_t floor = historyFloor(pullMinSeq);
  // A cursor below the floor leaves nothing older to reach: with floor 100 and anchor 50 no pull
  // is made.
  if (anchor > 0 && anchor < floor) return false;
  std::vector<int64_t> kept = positiveSeqsSorted(rawSeqs);
  // Without numbered messages a pull pays only if something can lie between floor and cursor: with
  // floor 1, anchor 2 asks and anchor 1 does not. Anchor 0 never asks here.
  if (kept.empty()) return anchor > floor;
  if (strict && anchor > 0 && !std::binary_search(kept.begin(), kept.end(), anchor)) return true;
  // Gaps below the floor must not count as holes. With floor 1 there is nothing to drop, since the
  // list holds only positive sequences.
  if (floor > 1) std::erase_if(kept, [floor](int64_t s) { return s < floor; });
  if (hasHole(kept)) return true;
  // Older pages read downwards from the cursor: the page must reach up to just below it.
  if (!strict && anchor > 1 && floor <= anchor - 1 && !kept.empty() && kept.back() < anchor - 1) return true;
  const auto wanted = static_cast<size_t>(std::max(want, 0));
  // A short page is complete only when it starts at the floor: with want 20, floor 1 and 12
  // messages, a lowest sequence of 30 asks the server and a lowest of 1 does not. Unsent messages
  // count in rawSeqs and so help to fill the page.
  return want > 0 && rawSeqs.size() < wanted && kept.size() < wanted && (kept.empty() || kept.front() > floor);
}

bool needRemoteNewerHistoryAfterLocalPage(int64_t anchor, std::span<const int64_t> rawSeqs, int want,
                                          bool /*strict*/, int64_t /*pullMinSeq*/, bool /*newer*/, int64_t tip) {
  const std::vector<int64_t> seqs = positiveSeqsSorted(rawSeqs);
  if (seqs.empty()) return true;
  // The page may start at the cursor or one above it: after anchor 10, a first sequence of 11
  // joins and 12 leaves a gap.
  if (anchor > 0 && seqs.front() > seqPlus(anchor, 1)) return true;
  const bool hole = hasHole(seqs);
  // A page that reaches the tip may be short, since nothing newer is known; only a hole still
  // calls for a pull. With anchor 10 and want 20, the page 11..15 is complete at tip 15 but not at
  // tip 18.
  if (tip > 0 && seqs.back() >= tip) return seqs.size() > 1 && hole;
  if (hole) return true;
  const auto wanted = static_cast<size_t>(std::max(want, 0));
  return want > 0 && rawSeqs.size() < wanted && seqs.size() < wanted && (tip <= 0 || seqs.back() < tip);
}

void clearLocalHistoryEndAboveFloor(HistoryPage& page, int64_t pullMinSeq) {
  // The end flag is only ever taken away here, never set, and a page without numbered messages
  // keeps it.
  if (!page.IsEnd) return;
  const std::vector<int64_t> seqs = pagePositiveSeqs(page);
  if (!seqs.empty() && seqs.front() > historyFloor(pullMinSeq)) page.IsEnd = false;
}

bool historyPageDetachedFromCursor(const HistoryPage& page, int64_t startSeq, bool newer) {
  const std::vector<int64_t> seqs = pagePositiveSeqs(page);
  if (seqs.empty()) return startSeq > 1;
  if (newer) return startSeq > 0 && seqs.front() > seqPlus(startSeq, 1);
  // For an older page with cursor 50, a highest sequence of 49 joins and 48 is detached; for a
  // newer one, 51 joins and 52 is detached.
  return startSeq > 1 && seqs.back() < startSeq - 1;
}

HistoryPage mergeLocalHistoryAfterRemote(const HistoryPage* local, const HistoryPage* remote, int64_t startSeq,
                                         bool newer) {
  if (!local) return remote ? *remote : HistoryPage{};
  if (remote && !remote->MessageList.empty() &&
      (local->MessageList.empty() || historyPageDetachedFromCursor(*local, startSeq, newer))) {
    return *remote;
  }
  HistoryPage out = *local;
  if (remote && !remote->IsEnd) out.IsEnd = false;
  return out;
}

MidWants splitMidCount(int total) {
  MidWants w;
  // The older half gets at least one place because it holds the anchor: 20 gives 10 and 10, 21
  // gives 10 and 11, 1 gives 1 and 0.
  w.olderWant = std::max(total / 2, 1);
  w.newerWant = total - w.olderWant;
  return w;
}

std::vector<sdk_struct::MsgStruct> mergeMidMessageLists(const HistoryPage* older, const HistoryPage* newer,
                                                        int64_t anchor, int olderWant, int newerWant, int total) {
  // Keyed by sequence, so a message found in both pages is held once. The map and both sides point
  // into the two pages, which must stay unchanged until the copies at the end.
  std::map<int64_t, const sdk_struct::MsgStruct*> bySequence;
  std::vector<const sdk_struct::MsgStruct*> olderSide;
  std::vector<const sdk_struct::MsgStruct*> newerSide;
  if (older) {
    for (const auto& m : older->MessageList) {
      if (m.Seq <= 0) continue;
      bySequence[m.Seq] = &m;
      if (m.Seq <= anchor) olderSide.push_back(&m);
    }
  }
  if (newer) {
    for (const auto& m : newer->MessageList) {
      if (m.Seq <= 0) continue;
      bySequence[m.Seq] = &m;
      if (m.Seq > anchor) newerSide.push_back(&m);
    }
  }
  std::stable_sort(olderSide.begin(), olderSide.end(), bySeq);
  std::stable_sort(newerSide.begin(), newerSide.end(), bySeq);
  const auto keepOlder = static_cast<size_t>(std::max(olderWant, 0));
  const auto keepNewer = static_cast<size_t>(std::max(newerWant, 0));
  // The older side is ascending, so the messages nearest the anchor are at its back and the
  // surplus goes from the front; the newer side is cut the other way round.
  if (olderSide.size() > keepOlder) olderSide.erase(olderSide.begin(), olderSide.end() - static_cast<ptrdiff_t>(keepOlder));
  if (newerSide.size() > keepNewer) newerSide.resize(keepNewer);

  std::vector<const sdk_struct::MsgStruct*> picked = std::move(olderSide);
  picked.insert(picked.end(), newerSide.begin(), newerSide.end());
  std::stable_sort(picked.begin(), picked.end(), bySeq);

  const auto wanted = static_cast<size_t>(std::max(total, 0));
  // One side is short, so the window is cut again as one run from everything loaded. With total 6,
  // wants 3 and 3, anchor 10 and messages 5..11, the first cut gives 8..11; the run would start at
  // 7, passes the end, and is moved back to 6..11.
  if (picked.size() < wanted && !bySequence.empty()) {
    std::vector<const sdk_struct::MsgStruct*> all;
    all.reserve(bySequence.size());
    for (const auto& [seq, m] : bySequence) all.push_back(m);
    const size_t count = all.size();
    // Stays at the last message when every loaded sequence is below the anchor.
    size_t anchorAt = count - 1;
    for (size_t i = 0; i < count; ++i) {
      if (all[i]->Seq >= anchor) {
        anchorAt = i;
        break;
      }
    }
    size_t start = anchorAt > keepOlder ? anchorAt - keepOlder : 0;
    size_t end = start + wanted;
    if (end > count) {
      end = count;
      start = count > wanted ? count - wanted : 0;
    }
    picked.assign(all.begin() + static_cast<ptrdiff_t>(start), all.begin() + static_cast<ptrdiff_t>(end));
  }
  std::vector<sdk_struct::MsgStruct> out;
  out.reserve(picked.size());
  for (const auto* m : picked) out.push_back(*m);
  return out;
}

void clipOrderNewerResult(vymodel::UIOrderOldNewMsgListResult& result, int64_t lastSeq) {
  // Without a cursor nothing is dropped and curSeq stays as it was mapped.
  if (lastSeq <= 0) return;
  std::erase_if(result.msgs, [lastSeq](const vymodel::Message& m) { return m.tSeq >= 1 && m.tSeq <= lastSeq; });
  int64_t highest = 0;
  for (const auto& m : result.msgs) highest = std::max(highest, m.tSeq);
  result.curSeq = highest > 0 ? highest : lastSeq;
}

int orderPageCount(int16_t count) { return count < 1 ? 20 : count; }

}  // namespace pc::api_impl::msg_history
