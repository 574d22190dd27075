/*
 * Keeps one friend list per space in the instance's friendMemBySpace and applies pulled pages and
 * changes to it. The functions that take a friendListMem hold the list rules and do no locking;
 * those that take an instance lock friendMemMu, look up the space's memory and delegate to them.
 * Every change to the set of rows is followed by a sort, since windows are cut by index. A pull is
 * bracketed by tryBeginFriendPull and endFriendPull, which guard the running mark only and not the
 * rows.
 */
#include "export/api_impl/frd/calls/friend_memory.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

// Live rows replace the item of their id in place or come at the end.
void putFriendRows(std::vector<friendMemItem>& items, const std::vector<FriendPullRow>& rows) {
  std::map<std::string, size_t> at;
  // emplace keeps the first index of a repeated id, so a later duplicate already in the list is
  // not updated.
  for (size_t i = 0; i < items.size(); ++i) at.emplace(items[i].AccountId, i);
  for (const auto& row : rows) {
    if (!friendRowLive(row)) continue;
    if (auto it = at.find(row.AccountId); it != at.end()) {
      items[it->second] = row;
      continue;
    }
    // The index is the size before the push, so this must come first. Recording it also lets a
    // repeated id within one batch overwrite its earlier row: rows a, b, a on an empty list leave
    // two items, with a holding the last row.
    at.emplace(row.AccountId, items.size());
    items.push_back(row);
  }
}

void takeFriendPagePosition(friendListMem& mem, std::string_view cursor, bool hasMore, int64_t baseline) {
  mem.ready = true;
  mem.cursor = text::Trimmed(cursor);
  // A further page needs a cursor to ask with, so hasMore true together with a blank cursor or
  // "__END__" is stored as false.
  mem.hasMore = hasMore && !mem.cursor.empty() && mem.cursor != kFriendCursorEnd;
  // A late page cannot move the baseline back: with 50 accepted, a page of baseline 40 leaves 50.
  mem.acceptedBaseline = std::max(mem.acceptedBaseline, baseline);
}

std::string friendMemKey(std::string_view spaceId) {
  std::string key = text::Trimmed(spaceId);
  return key.empty() ? std::string("main") : key;
}

// The memory of the space, made empty on first use. The caller holds friendMemMu.
friendListMem& friendMemOnLock(CoreInstance& inst, std::string_view spaceId) {
  // The index operator puts a null pointer in for a new space, which the next line fills; even a
  // plain read such as a snapshot therefore creates the entry.
  auto& slot = inst.friendMemBySpace[friendMemKey(spaceId)];
  if (!slot) slot = std::make_shared<friendListMem>();
  return *slot;
}

}  // namespace

bool friendRowLive(const FriendPullRow& row) {
  return !row.AccountId.empty() && row.Status != relation_cache::kFriendRowEnded;
}

void sortFriendMem(std::vector<friendMemItem>& items) {
  // For example b with baseline 5, a with 5 and c with 9 sort to c, a, b.
  std::stable_sort(items.begin(), items.end(), [](const friendMemItem& a, const friendMemItem& b) {
    const bool aEmpty = a.AccountId.empty();
    const bool bEmpty = b.AccountId.empty();
    if (aEmpty != bEmpty) return bEmpty;
    // Two items without an id must compare as equal: a sort needs a strict order, and this keeps
    // them in their given sequence.
    if (aEmpty) return false;
    if (a.BaselineVersion != b.BaselineVersion) return a.BaselineVersion > b.BaselineVersion;
    return a.AccountId < b.AccountId;
  });
}

void replaceFriendRows(friendListMem& mem, const std::vector<FriendPullRow>& rows, std::string_view cursor,
                       bool hasMore, int64_t baseline) {
  // Only the items are dropped; the accepted baseline and the running mark survive a replacement.
  // An empty page still makes the memory ready.
  mem.items.clear();
  putFriendRows(mem.items, rows);
  sortFriendMem(mem.items);
  takeFriendPagePosition(mem, cursor, hasMore, baseline);
}

void appendFriendRows(friendListMem& mem, const std::vector<FriendPullRow>& rows, std::string_view cursor,
                      bool hasMore, int64_t baseline) {
  putFriendRows(mem.items, rows);
  // The whole list is sorted again, so a new row with a larger baseline can land ahead of older
  // ones and shift the indexes a host offset refers to.
  sortFriendMem(mem.items);
  takeFriendPagePosition(mem, cursor, hasMore, baseline);
}

void mergeFriendRowChanges(friendListMem& mem, const std::vector<FriendPullRow>& rows,
                           const std::vector<std::string>& deletedAccountIds, int64_t baseline) {
  std::set<std::string> gone;
  for (const auto& id : deletedAccountIds) {
    if (std::string trimmed = text::Trimmed(id); !trimmed.empty()) gone.insert(std::move(trimmed));
  }
  for (const auto& row : rows) {
    if (!row.AccountId.empty() && row.Status == relation_cache::kFriendRowEnded) gone.insert(row.AccountId);
  }
  if (!gone.empty()) {
    // Items without an id are swept out along with the removed ones, but only when there is
    // something to remove.
    std::erase_if(mem.items,
                  [&](const friendMemItem& item) { return item.AccountId.empty() || gone.contains(item.AccountId); });
  }
  // Runs after the removal, so an id that is both listed as deleted and present as a live row ends
  // up in the list with the live row's data.
  putFriendRows(mem.items, rows);
  sortFriendMem(mem.items);
  mem.acceptedBaseline = std::max(mem.acceptedBaseline, baseline);
}

FriendWindow sliceFriendMem(const friendListMem& mem, int32_t offset, int32_t limit) {
  FriendWindow out;
  out.ready = mem.ready;
  // Both bounds are host values: their sum is taken in 64 bits so a huge limit cannot wrap.
  const int64_t count = static_cast<int64_t>(mem.items.size());
  const int64_t begin = std::max<int64_t>(offset, 0);
  const int64_t size = limit < 1 ? kFriendPageSize : limit;
  // A window past the end is empty but still reports ready, and hasMore tells whether the platform
  // has further pages.
  if (begin >= count) {
    out.hasMore = mem.hasMore;
    return out;
  }
  // With 25 items, offset 20 and limit 0 the size is 20 and the end is min(40, 25) = 25: five
  // items, and hasMore comes from the memory.
  const int64_t end = std::min(begin + size, count);
  out.items.assign(mem.items.begin() + begin, mem.items.begin() + end);
  out.hasMore = end < count ? true : mem.hasMore;
  return out;
}

std::optional<FriendWindow> friendMemAfterAnchor(const friendListMem& mem, std::string_view anchor) {
  const std::string id = text::Trimmed(anchor);
  if (id.empty()) return std::nullopt;
  auto it = std::find_if(mem.items.begin(), mem.items.end(), [&](const friendMemItem& i) { return i.AccountId == id; });
  // A last anchor gives no value instead of an empty window, so a caller can tell that nothing
  // remembered follows it.
  if (it == mem.items.end() || std::next(it) == mem.items.end()) return std::nullopt;
  // An anchor at index 4 starts the window at 5, which covers items 5 to 24 when there are that
  // many.
  const auto from = static_cast<int32_t>(std::distance(mem.items.begin(), it) + 1);
  return sliceFriendMem(mem, from, kFriendPageSize);
}

std::string friendMemSpaceId(const CoreInstance& inst) { return inst.currentSpaceId(); }

bool isFriendlessSpace(std::string_view spaceId) { return friendMemKey(spaceId) == "main"; }

bool skipFriendListPull(const CoreInstance& inst) { return isFriendlessSpace(friendMemSpaceId(inst)); }

FriendMemSnapshot friendMemSnapshot(CoreInstance& inst, std::string_view spaceId) {
  std::lock_guard lock(inst.friendMemMu);
  const friendListMem& mem = friendMemOnLock(inst, spaceId);
  return {mem.ready, mem.hasMore, mem.inFlight, mem.cursor, mem.acceptedBaseline};
}

friendListMem friendMemCopy(CoreInstance& inst, std::string_view spaceId) {
  std::lock_guard lock(inst.friendMemMu);
  // The returned copy is made before the lock is released, so the caller reads it without holding
  // friendMemMu.
  return friendMemOnLock(inst, spaceId);
}

FriendWindow friendListSlice(CoreInstance& inst, std::string_view spaceId, int32_t offset, int32_t limit) {
  std::lock_guard lock(inst.friendMemMu);
  return sliceFriendMem(friendMemOnLock(inst, spaceId), offset, limit);
}

std::optional<FriendWindow> friendListAfterAnchor(CoreInstance& inst, std::string_view spaceId,
                                                  std::string_view anchor) {
  std::lock_guard lock(inst.friendMemMu);
  return friendMemAfterAnchor(friendMemOnLock(inst, spaceId), anchor);
}

bool tryBeginFriendPull(CoreInstance& inst, std::string_view spaceId) {
  std::lock_guard lock(inst.friendMemMu);
  friendListMem& mem = friendMemOnLock(inst, spaceId);
  // Test and set happen under one lock, so two tasks cannot both get true for a space. Whoever
  // gets true must call endFriendPull for the same space on each way out, or later attempts keep
  // getting false.
  if (mem.inFlight) return false;
  mem.inFlight = true;
  return true;
}

void endFriendPull(CoreInstance& inst, std::string_view spaceId) {
  std::lock_guard lock(inst.friendMemMu);
  friendMemOnLock(inst, spaceId).inFlight = false;
}

void replaceFriendMem(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                      std::string_view cursor, bool hasMore, int64_t baseline) {
  std::lock_guard lock(inst.friendMemMu);
  replaceFriendRows(friendMemOnLock(inst, spaceId), rows, cursor, hasMore, baseline);
}

void appendFriendMem(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                     std::string_view cursor, bool hasMore, int64_t baseline) {
  std::lock_guard lock(inst.friendMemMu);
  appendFriendRows(friendMemOnLock(inst, spaceId), rows, cursor, hasMore, baseline);
}

void mergeFriendMemChanges(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                           const std::vector<std::string>& deletedAccountIds, int64_t baseline) {
  std::lock_guard lock(inst.friendMemMu);
  mergeFriendRowChanges(friendMemOnLock(inst, spaceId), rows, deletedAccountIds, baseline);
}

std::vector<friendMemItem> patchFriendMemItems(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                                               std::string_view remark) {
  const std::string id = text::Trimmed(accountId);
  std::vector<friendMemItem> patched;
  if (id.empty()) return patched;
  std::lock_guard lock(inst.friendMemMu);
  // The same friend can be remembered in several spaces, so the result may hold one copy per
  // space. Neither the id nor the baseline changes here, so the order stays valid without a sort.
  for (auto& [space, mem] : inst.friendMemBySpace) {
    if (!mem) continue;
    auto it = std::find_if(mem->items.begin(), mem->items.end(), [&](const friendMemItem& i) { return i.AccountId == id; });
    if (it == mem->items.end()) continue;
    if (!nick.empty()) it->Nickname = std::string(nick);
    it->Remark = std::string(remark);
    patched.push_back(*it);
  }
  return patched;
}

}  // namespace pc::api_impl::friends
