// The fixed order in which a notice that is not an account update is offered to its handlers.
#pragma once

#include "export/api_impl/core/platform_notice/notice_event.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"

namespace pc::api_impl::platform_notice {

// Trusted devices, groups, friends, conversations, role marks, spaces, storage providers, term
// entries; stops at the first that takes the notice. False when none did.
bool offerToNoticeChain(const CoreInstancePtr& inst, const platformNotifyEvent& event);

}  // namespace pc::api_impl::platform_notice
