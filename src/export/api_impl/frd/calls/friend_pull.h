// The friend list pulls of a space: the first page, the next pages and the increments from the
// newest accepted baseline, each on a task of its own that carries the starter's space binding,
// at most one per space at a time. A pull for the selected space changes its memory and tells the
// host; a pull for another space only feeds the relation cache and the single chats.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/frd/calls/friend_memory.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::friends {

inline constexpr std::string_view kFriendListPath = "/platform/space/friend/list";
// The page size sent when a caller passes none.
inline constexpr int32_t kFriendDefaultRequestSize = 200;
// The platform's answer for a space whose friend list there is nothing to show of.
inline constexpr int kFriendListNothingCode = 2001;

struct FriendPullPage {
  int64_t baseline = 0;
  std::string cursor;
  bool hasMore = false;
  std::vector<FriendPullRow> rows;  // rows with an account id, in page order
  std::vector<std::string> deletedAccountIds;
};

// The data of a friend list answer; "" is an empty page. Text that is not such an object, or a
// member of the wrong kind, is a decoding error.
std::expected<FriendPullPage, errs::Error> parseFriendPullPage(std::string_view data);
// One page: {baseline, cursor, pageSize} to the friend list route of the task's space.
std::expected<FriendPullPage, errs::Error> fetchFriendListPage(const ccontext::ContextPtr& ctx,
                                                              platform_session::PlatformSessionHost* host,
                                                              std::string_view tId, int64_t baseline,
                                                              std::string_view cursor, int32_t pageSize);

// One pull, applied: 50102 without a live access token; the fetch's error unchanged.
errs::Error pullFriendWindow(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                             int64_t baseline, std::string_view cursor, bool firstPage);

// Starts the first page when the memory is not ready and no pull runs.
void ensureFriendListFirstPage(CoreInstance& inst, std::string_view tId);
// The window after the anchor from memory, else the next page; whether either started.
bool extendFriendListPage(CoreInstance& inst, std::string_view tId, std::string_view anchorAccountId);
// Starts an increment from the accepted baseline when the memory is ready and no pull runs.
void refreshFriendMemAfterChange(CoreInstance& inst);
// The friend's nickname (when given) and remark in every space's memory, then one "upsert".
void patchFriendMemProfile(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                           std::string_view remark);

}  // namespace pc::api_impl::friends
