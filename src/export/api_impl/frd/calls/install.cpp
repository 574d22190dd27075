/*
 * Connects the friend area to the code that calls into it: one function table for the friend
 * calls, one neighbour step of the engine runtime, one notice seam and one patch hook of the
 * profile sync. Nothing here holds an instance; the neighbour step and the patch hook get theirs
 * as an argument with each call.
 */
#include "export/api_impl/frd/calls/install.h"

#include "export/api_impl/core/instance/friend_calls.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/frd/calls/friend_apply_calls.h"
#include "export/api_impl/frd/calls/friend_list_calls.h"
#include "export/api_impl/frd/calls/friend_notices.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "export/api_impl/frd/calls/friend_relation_calls.h"
#include "export/api_impl/frd/calls/friend_single_chats.h"
#include "export/api_impl/frd/profile_sync/profile_sync.h"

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
  // The table goes over as a whole, after its ten entries are set. A new friend call needs its own
  // assignment above this line to be part of it.
  core::SetFriendCalls(calls);
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::refreshFolderConvAfterFriendAdded,
      std::function<void(CoreInstance&, const ccontext::ContextPtr&, const std::string&, const std::string&)>(
          [](CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& tId, const std::string& peer) {
            // The lambda fits the function to the seam's exact signature, which returns nothing.
            refreshFolderConvAfterFriendAdded(inst, ctx, tId, peer);
          }));
  platform_notice::installNoticeSeam(&platform_notice::NoticeSeams::tryHandleFriendPlatformNotify,
                                     platform_notice::NoticeHandler(&tryHandleFriendPlatformNotify));
  // A member profile opened by the host reaches the friend memories too.
  member_profile_sync::installFriendMemPatch(&patchFriendMemProfile);
}

}  // namespace pc::api_impl::friends
