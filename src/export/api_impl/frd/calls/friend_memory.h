// The friend memory of each space: the friends the platform's pages delivered, in the order the
// host shows them, with the page position of the next pull and the newest baseline accepted.
// Friends exist only in spaces other than "main".
//
// Every operation on an instance takes `friendMemMu` for its own short step and calls nothing
// outside while holding it; callers get copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/frd/relation_cache/friend_pull_row.h"

namespace pc::api_impl::friends {

using friendMemItem = relation_cache::FriendPullRow;
using relation_cache::FriendPullRow;

// The cursor of a page after which nothing follows.
inline constexpr std::string_view kFriendCursorEnd = "__END__";
// The most friends one pull asks for and one window past an anchor shows.
inline constexpr int32_t kFriendPageSize = 20;

}  // namespace pc::api_impl::friends

namespace pc::api_impl::core {

struct friendListMem {
  bool ready = false;
  std::vector<friends::friendMemItem> items;
  std::string cursor;
  bool hasMore = false;
  int64_t acceptedBaseline = 0;  // only grows
  bool inFlight = false;
};

}  // namespace pc::api_impl::core

namespace pc::api_impl::friends {

using core::CoreInstance;
using core::friendListMem;

// ---- the list rules, on one memory ----

// Larger baseline first, equal baselines by account id in byte order, items without an id last;
// stable.
void sortFriendMem(std::vector<friendMemItem>& items);
// The live rows (an account id, status not ended) become the items.
void replaceFriendRows(friendListMem& mem, const std::vector<FriendPullRow>& rows, std::string_view cursor,
                       bool hasMore, int64_t baseline);
// Live rows replace the item of their id in place or come at the end.
void appendFriendRows(friendListMem& mem, const std::vector<FriendPullRow>& rows, std::string_view cursor,
                      bool hasMore, int64_t baseline);
// The removed ids and the ended rows leave first, then the live rows are put in; the page position
// stays.
void mergeFriendRowChanges(friendListMem& mem, const std::vector<FriendPullRow>& rows,
                           const std::vector<std::string>& deletedAccountIds, int64_t baseline);

// A row that stands for a friend: a named account whose friendship has not ended (pulled rows come
// with trimmed ids).
bool friendRowLive(const FriendPullRow& row);
struct FriendWindow {
  std::vector<friendMemItem> items;
  bool hasMore = false;
  bool ready = false;
};
// Items [offset, offset + limit) of the memory: a negative offset counts as 0, a limit below 1 as
// 20; `hasMore` is true while items remain after the window, else the memory's.
FriendWindow sliceFriendMem(const friendListMem& mem, int32_t offset, int32_t limit);
// Up to 20 items after the first item of the trimmed anchor; none when the anchor is blank, not
// remembered or last.
std::optional<FriendWindow> friendMemAfterAnchor(const friendListMem& mem, std::string_view anchor);

// ---- the memories of an instance ----

// The space bound to the running task, else the selected space, else "main".
std::string friendMemSpaceId(const CoreInstance& inst);
// "main" (and a blank space, stored as "main") has no friend list.
bool isFriendlessSpace(std::string_view spaceId);
bool skipFriendListPull(const CoreInstance& inst);

struct FriendMemSnapshot {
  bool ready = false;
  bool hasMore = false;
  bool inFlight = false;
  std::string cursor;
  int64_t acceptedBaseline = 0;
};
FriendMemSnapshot friendMemSnapshot(CoreInstance& inst, std::string_view spaceId);
// A copy of the whole memory of the space.
friendListMem friendMemCopy(CoreInstance& inst, std::string_view spaceId);
FriendWindow friendListSlice(CoreInstance& inst, std::string_view spaceId, int32_t offset, int32_t limit);
std::optional<FriendWindow> friendListAfterAnchor(CoreInstance& inst, std::string_view spaceId,
                                                  std::string_view anchor);

// Marks a pull of the space running; false when one already runs.
bool tryBeginFriendPull(CoreInstance& inst, std::string_view spaceId);
void endFriendPull(CoreInstance& inst, std::string_view spaceId);

void replaceFriendMem(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                      std::string_view cursor, bool hasMore, int64_t baseline);
void appendFriendMem(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                     std::string_view cursor, bool hasMore, int64_t baseline);
void mergeFriendMemChanges(CoreInstance& inst, std::string_view spaceId, const std::vector<FriendPullRow>& rows,
                           const std::vector<std::string>& deletedAccountIds, int64_t baseline);

// In every space's memory the first item of the trimmed id takes a non-empty nickname and the
// remark (an empty one clears it); copies of the patched items.
std::vector<friendMemItem> patchFriendMemItems(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                                               std::string_view remark);

}  // namespace pc::api_impl::friends
