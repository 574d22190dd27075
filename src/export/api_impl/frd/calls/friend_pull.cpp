/*
 * Pulls a space's friend list from the platform page by page and turns each page into memory
 * changes, relation cache entries, single chat updates and host events. Each starter looks at the
 * memory's snapshot, claims the space's pull slot and hands a lambda to a task bound to the space;
 * the lambda calls pullFriendWindow, which fetches, applies and announces one page. The slot is
 * held by a lease shared with the task, so code that has claimed it must go on to
 * startFriendPullTask, which sees to its return. A positive baseline asks for the changes since
 * that point, while zero asks for the list itself, walked by cursor.
 */
#include "export/api_impl/frd/calls/friend_pull.h"

#include <functional>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "compat/vymodel/ids.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/space_filter.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_impl/frd/calls/friend_single_chats.h"
#include "export/api_impl/frd/calls/friend_view.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

constexpr std::string_view kFriendListModule = "friendList";
constexpr std::string_view kFriendRefreshOp = "friend_refresh";

struct platformFriendSlim {
  std::string spaceId;
  std::string accountId;
  std::string friendUserId;
  std::string remark;
  std::string nickname;
  vymodel::AvatarRef avatar;
  bool isPinned = false;
  int64_t baselineVersion = 0;
  int32_t status = 0;
  PC_JSONX_FIELDS(platformFriendSlim, PC_JX(spaceId), PC_JX(accountId), PC_JX(friendUserId), PC_JX(remark),
                  PC_JX(nickname), PC_JX(avatar), PC_JX(isPinned), PC_JX(baselineVersion), PC_JX(status))
};

// The baseline stays raw JSON here, so parsePullBaseline and not the field decoder settles which
// forms of it are accepted.
struct platformFriendPullPage {
  nlohmann::json baseline;
  std::string cursor;
  bool hasMore = false;
  std::vector<platformFriendSlim> friends;
  std::vector<std::string> deletedAccountIds;
  PC_JSONX_FIELDS(platformFriendPullPage, PC_JX(baseline), PC_JX(cursor), PC_JX(hasMore), PC_JX(friends),
                  PC_JX(deletedAccountIds))
};

// Ends the pull of a space once: when its task is done, or when the task never ran.
class FriendPullLease {
 public:
  FriendPullLease(core::CoreInstancePtr inst, std::string space) : inst_(std::move(inst)), space_(std::move(space)) {}
  ~FriendPullLease() { end(); }
  FriendPullLease(const FriendPullLease&) = delete;
  FriendPullLease& operator=(const FriendPullLease&) = delete;
  void end() {
    // The flag flips before the slot is given back, so the destructor running after an explicit
    // end does nothing. Without it the second endFriendPull could end a pull that another starter
    // has begun in between.
    if (std::exchange(ended_, true)) return;
    endFriendPull(*inst_, space_);
  }
  CoreInstance& inst() const { return *inst_; }
  const std::string& space() const { return space_; }

 private:
  // A strong reference: the instance outlives the task, so both the work and end() may use it
  // without a check.
  core::CoreInstancePtr inst_;
  std::string space_;
  bool ended_ = false;
};

// Runs `work` on a task carrying the caller's space binding, the pull of `space` ending with it.
// The caller has begun the pull.
void startFriendPullTask(CoreInstance& inst, const std::string& space,
                         std::function<void(FriendPullLease&)> work) {
  auto self = inst.weak_from_this().lock();
  // Without an owner to share there can be no lease, so the slot the caller claimed is given back
  // right here.
  if (!self) return endFriendPull(inst, space);
  // The lease cannot be copied but the task's closure may be, hence the shared pointer; the
  // destructor runs when the last copy goes.
  auto lease = std::make_shared<FriendPullLease>(std::move(self), space);
  guard::goWithBoundSpace([lease, work = std::move(work)] {
    work(*lease);
    // Frees the slot as soon as the work is done instead of when the closure is destroyed. The
    // destructor covers a task that was dropped before it ran.
    lease->end();
  });
}

bool isFriendNothingToShow(const errs::Error& err) {
  return transport::HTTPErrorCode(err) == kFriendListNothingCode;
}

}  // namespace

std::expected<FriendPullPage, errs::Error> parseFriendPullPage(std::string_view data) {
  FriendPullPage page;
  // Blank text is not JSON and would fail the decoding below; it counts as a page with baseline 0,
  // no rows and nothing more to come.
  if (text::IsBlank(data)) return page;
  platformFriendPullPage raw;
  if (auto err = jsonx::Read(data, raw)) return std::unexpected(std::move(err));
  page.baseline = platform_session::parsePullBaseline(raw.baseline);
  page.cursor = std::move(raw.cursor);
  page.hasMore = raw.hasMore;
  page.deletedAccountIds = std::move(raw.deletedAccountIds);
  for (auto& f : raw.friends) {
    std::string id = text::Trimmed(f.accountId);
    // The account id wins and the friend user id stands in for a blank one: accountId " " with
    // friendUserId "u7 " gives "u7". A row with neither is dropped, so the page can hold fewer
    // rows than the answer did.
    if (id.empty()) id = text::Trimmed(f.friendUserId);
    if (id.empty()) continue;
    page.rows.push_back(FriendPullRow{std::move(f.spaceId), std::move(id), std::move(f.remark), std::move(f.nickname),
                                      std::move(f.avatar), f.isPinned, f.baselineVersion, f.status});
  }
  return page;
}

std::expected<FriendPullPage, errs::Error> fetchFriendListPage(const ccontext::ContextPtr& ctx,
                                                              platform_session::PlatformSessionHost* host,
                                                              std::string_view tId, int64_t baseline,
                                                              std::string_view cursor, int32_t pageSize) {
  // A page size of zero or less is replaced by the default: -1 is sent as 200, while 50 is sent as
  // 50.
  const nlohmann::json body{{"baseline", baseline},
                            {"cursor", std::string(cursor)},
                            {"pageSize", pageSize > 0 ? pageSize : kFriendDefaultRequestSize}};
  auto data = platform_session::postPlatformFriend(ctx, host, tId, kFriendListPath, body);
  if (!data) return std::unexpected(data.error());
  return parseFriendPullPage(*data);
}

errs::Error pullFriendWindow(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                             int64_t baseline, std::string_view cursor, bool firstPage) {
  // A skipped pull counts as success, so the task that asked for it logs nothing and tells the
  // host nothing.
  if (skipFriendListPull(inst)) return nullptr;
  auto self = inst.weak_from_this().lock();
  const auto host = core_platform_host::hostOf(self);
  if (platform_session::liveAccessToken(host.get()).empty()) return errcode::New(errcode::kNotLoggedIn);
  auto page = fetchFriendListPage(ctx, host.get(), tId, baseline, cursor, kFriendPageSize);
  if (!page) return page.error();

  const std::string space = friendMemSpaceId(inst);
  // Asked after the fetch, so a switch of space made while the request was under way counts. The
  // one value then decides both the memory change and the events, which keeps the two in step.
  const bool selected = guard::notifyTargetsCurrentSpace(&inst);
  if (selected) {
    // The baseline is tested first, so firstPage matters for list pages alone. Baseline 57 merges
    // changes; baseline 0 with firstPage replaces the memory; baseline 0 with a cursor and
    // firstPage false appends to it.
    if (baseline > 0) {
      mergeFriendMemChanges(inst, space, page->rows, page->deletedAccountIds, page->baseline);
    } else if (firstPage) {
      replaceFriendMem(inst, space, page->rows, page->cursor, page->hasMore, page->baseline);
    } else {
      appendFriendMem(inst, space, page->rows, page->cursor, page->hasMore, page->baseline);
    }
  }
  relation_cache::applyFriendPullToRelationCache(inst, page->rows, page->deletedAccountIds);
  // Works on the chats already stored, ahead of the restore; a chat that the restore below brings
  // in is not given a face by this page.
  backfillC2CConvAvatarsFromFriendPull(inst, ctx, tId, page->rows);
  restoreC2CConvAfterFriendPull(inst, ctx, page->rows);
  if (!selected) return nullptr;

  if (firstPage && baseline <= 0) {
    // Only the reset shows the whole list; the other events need the position alone.
    const friendListMem mem = friendMemCopy(inst, space);
    emitFriendList(inst, tId, {kFriendOpReset, space, friendItemsToShow(inst, inst.selectNodeId(), mem.items), {},
                               mem.hasMore});
    return nullptr;
  }
  // Taken from the memory because an increment's own hasMore is not passed to the merge: what the
  // host needs is whether the list goes on, not whether more changes wait.
  const bool hasMore = friendMemSnapshot(inst, space).hasMore;
  // Deletions go out before the upsert, so a host applying the events in order ends up showing a
  // live friend that the page names in both lists.
  if (baseline > 0) emitFriendDelete(inst, tId, space, page->deletedAccountIds, hasMore);
  emitFriendUpsert(inst, tId, space, page->rows, hasMore);
  return nullptr;
}

void ensureFriendListFirstPage(CoreInstance& inst, std::string_view tIdIn) {
  const std::string space = friendMemSpaceId(inst);
  const FriendMemSnapshot snap = friendMemSnapshot(inst, space);
  // tryBeginFriendPull stands last because it claims the slot: a condition failing after it would
  // leave the space marked as being pulled with no task to end it.
  if (snap.ready || snap.inFlight || !tryBeginFriendPull(inst, space)) return;
  startFriendPullTask(inst, space, [tId = std::string(tIdIn)](FriendPullLease& lease) {
    CoreInstance& self = lease.inst();
    const errs::Error err = pullFriendWindow(self, guard::instCtx(&self, tId), tId, 0, "", true);
    if (!err) return;
    self.LogW(tId, kFriendListModule, "friend list first page failed err=%v", err);
    // With nothing to show, the host still gets an empty upsert with hasMore false, so it can stop
    // waiting; other failures are only logged.
    if (isFriendNothingToShow(err)) emitFriendUpsert(self, tId, lease.space(), {}, false, true);
  });
}

bool extendFriendListPage(CoreInstance& inst, std::string_view tIdIn, std::string_view anchorAccountId) {
  if (skipFriendListPull(inst)) return false;
  const std::string space = friendMemSpaceId(inst);
  const std::string tId(tIdIn);
  // Items already in memory are served first, without a request and without claiming the slot, so
  // this works even while a pull runs.
  if (auto window = friendListAfterAnchor(inst, space, anchorAccountId)) {
    emitFriendUpsert(inst, tId, space, window->items, window->hasMore);
    return true;
  }
  const FriendMemSnapshot snap = friendMemSnapshot(inst, space);
  // An empty cursor is what the first page is asked with, so going on with one would fetch the
  // start of the list again and append it.
  if (!snap.ready || !snap.hasMore || snap.inFlight || snap.cursor.empty()) return false;
  if (snap.cursor == kFriendCursorEnd) return false;
  if (!tryBeginFriendPull(inst, space)) return false;
  startFriendPullTask(inst, space, [tId, cursor = snap.cursor](FriendPullLease& lease) {
    CoreInstance& self = lease.inst();
    const errs::Error err = pullFriendWindow(self, guard::instCtx(&self, tId), tId, 0, cursor, false);
    if (!err) return;
    self.LogW(tId, kFriendListModule, "friend list next page failed err=%v", err);
    // The empty upsert is forced out so that a host waiting for the page gets an answer; hasMore
    // is read again from the memory, which the failed fetch left alone, so the host can ask once
    // more.
    emitFriendUpsert(self, tId, lease.space(), {}, friendMemSnapshot(self, lease.space()).hasMore, true);
  });
  return true;
}

void refreshFriendMemAfterChange(CoreInstance& inst) {
  if (skipFriendListPull(inst)) return;
  const std::string space = friendMemSpaceId(inst);
  const FriendMemSnapshot snap = friendMemSnapshot(inst, space);
  // An increment needs a baseline to count from, so a memory that is not ready is left to the
  // first page pull.
  if (!snap.ready || snap.inFlight || !tryBeginFriendPull(inst, space)) return;
  startFriendPullTask(inst, space, [baseline = snap.acceptedBaseline](FriendPullLease& lease) {
    CoreInstance& self = lease.inst();
    const errs::Error err = pullFriendWindow(self, guard::instCtx(&self, kFriendRefreshOp), "", baseline, "", false);
    if (err) self.LogW("", kFriendListModule, "friend list incremental failed err=%v", err);
  });
}

void patchFriendMemProfile(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                           std::string_view remark) {
  const std::vector<friendMemItem> patched = patchFriendMemItems(inst, accountId, nick, remark);
  if (patched.empty()) return;
  const std::string space = friendMemSpaceId(inst);
  emitFriendUpsert(inst, "", space, patched, friendMemSnapshot(inst, space).hasMore);
}

}  // namespace pc::api_impl::friends
