// The open conversation in the folder badges, and the unread report after it changed.
#pragma once

#include <cstdint>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::conv_active {

// The badges of the built-in folders, in the order "all", "filter_frd", "filter_grp", "filter_unread".
struct FolderUnreadCounts {
  int32_t all = 0;
  int32_t frd = 0;
  int32_t grp = 0;
  int32_t unread = 0;
  bool operator==(const FolderUnreadCounts&) const = default;
};

// What the folder chains hold for the open conversation: the unread of its "all" entry (which
// "filter_unread" counts) and of its entry in the folder of its type ("filter_frd" for a single
// chat, "filter_grp" for a group); 0 where there is no entry.
struct ActiveFolderEntries {
  int32_t convType = 0;
  int64_t allUnread = 0;
  int64_t typedUnread = 0;
};

// Each badge loses the open conversation once, and only when the entry it counted has unread: a
// badge of 1 or less becomes 0. "all" is left as it is (its badge comes from the space count).
FolderUnreadCounts applyActiveFolderUnreadExclude(FolderUnreadCounts counts, const ActiveFolderEntries& entries);

// The counts without the open conversation, read from the folder chains of its space; unchanged
// without an open conversation, for one outside the interface space, or when nothing can be read.
FolderUnreadCounts excludeActiveFromFolderUnread(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                 FolderUnreadCounts counts);

// After the open conversation changed: the store's total unread goes to the listener bridge, which
// queues the right report; without a bridge, or when the total cannot be read, a folder report is
// queued directly. Nothing without a signed-in engine.
void reportActiveConvUnreadAfterSet(core::CoreInstance& inst, const std::string& tId);

}  // namespace pc::api_impl::conv_active
