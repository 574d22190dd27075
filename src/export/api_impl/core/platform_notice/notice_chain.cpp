/*
 * Offers a notice to a fixed list of handlers and stops at the first that answers true. The
 * trusted-device handler is named directly, while the others come from one copy of the installed
 * seams, so an installation during the walk does not affect it.
 */
#include "export/api_impl/core/platform_notice/notice_chain.h"

#include "export/api_impl/core/slot_events/slot_events.h"

namespace pc::api_impl::platform_notice {

bool offerToNoticeChain(const CoreInstancePtr& inst, const platformNotifyEvent& e) {
  const NoticeSeams seams = installedNoticeSeams();
  const NoticeHandler chain[] = {
      &slot_events::tryHandleTrustedDevicePlatformNotify, seams.tryHandleGroupPlatformNotify,
      seams.tryHandleFriendPlatformNotify,               seams.tryHandleConversationPlatformNotify,
      seams.tryHandleRoleMarkListNotify,                 seams.tryHandleSpacePlatformNotify,
      seams.tryHandleObjectProviderNotify,               seams.tryHandleTermEntryChangedNotify,
  };
  // A handler that answers true for a notice it does not own hides it from those after it.
  for (const auto& handler : chain) {
    // A handler not yet installed takes nothing.
    if (handler && handler(inst, e.Kind, e.Action, e.SpaceId, e.GroupID, e.OperatorAccountID, e.Payload)) return true;
  }
  return false;
}

}  // namespace pc::api_impl::platform_notice
