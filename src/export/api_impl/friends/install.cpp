/*
 * Connects the friend operations to the parts of the program that reach them through function
 * tables and seams. Install fills a FriendCalls table and hands it over whole, then registers the
 * folder refresh, the friend platform notice handler and the profile patch.
 */
#include "export/api_impl/friends/install.h"

#include "export/api_impl/core/friend_calls.h"
#include "export/api_impl/engine_runtime/neighbour_seams.h"
#include "export/api_impl/friends/friend_apply_calls.h"
#include "export/api_impl/friends/friend_list_calls.h"
#include "export/api_impl/friends/friend_notices.h"
#include "export/api_impl/friends/friend_pull.h"
#include "export/api_impl/friends/friend_relation_calls.h"
#include "export/api_impl/friends/friend_single_chats.h"
#include "export/api_impl/member_profile_sync/profile_sync.h"
#include "export/api_impl/platform_notice/notice_seams.h"

namespace pc::api_impl::friends {

void Install() {
  core::FriendCalls calls;
  calls.FrdListPageLoad = &FrdListPageLoad;
  calls.FrdListPageAction = &FrdListPageAction;
  calls.FrdApply = &FrdApply;
  calls.FrdAgreeApply = &FrdAgreeApply;
  calls.FrdRejectApply = &FrdRejectApply;
  calls.FrdDeleteApplyInfo = &FrdDeleteApplyInfo;
  calls.FrdGetApplyResult = &FrdGetApplyResult;
  calls.FrdRemoveRelation = &FrdRemoveRelation;
  calls.FrdUpdateRemark = &FrdUpdateRemark;
  calls.FrdSetAddVerify = &FrdSetAddVerify;
  // Comes after the last assignment, so that the table handed over already holds its ten entries.
  core::SetFriendCalls(calls);
  // The member pointer selects the seam to fill. The std::function is spelled out so that the
  // argument has exactly that type instead of the lambda's own. The lambda captures nothing and
  // takes the instance from each call.
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::refreshFolderConvAfterFriendAdded,
      std::function<void(CoreInstance&, const ccontext::ContextPtr&, const std::string&, const std::string&)>(
          [](CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& tId, const std::string& peer) {
            refreshFolderConvAfterFriendAdded(inst, ctx, tId, peer);
          }));
  platform_notice::installNoticeSeam(&platform_notice::NoticeSeams::tryHandleFriendPlatformNotify,
                                     platform_notice::NoticeHandler(&tryHandleFriendPlatformNotify));
  // A member profile opened by the host reaches the friend memories too.
  member_profile_sync::installFriendMemPatch(&patchFriendMemProfile);
}

}  // namespace pc::api_impl::friends
