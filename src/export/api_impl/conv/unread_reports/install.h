// Makes the unread reports the runtime's unread road: the replace queue and the folder and space
// reports behind the engine runtime's seams, the node list's unread totals and the per-space
// counts of the joined-space cache.
#pragma once

namespace pc::api_impl::unread_reports {

void Install();

}  // namespace pc::api_impl::unread_reports
