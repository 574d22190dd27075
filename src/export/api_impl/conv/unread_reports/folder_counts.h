// The unread badges of the built-in folder tabs: "all" from the interface space's count, the three
// filter tabs from the folder chains of the interface space, the open conversation left out.
#pragma once

#include <string_view>

#include "export/api_impl/conv/active/active_unread.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::unread_reports {

// All four 0 without a signed-in engine or without a selected node (the node id given is not
// consulted); the three filter counts 0 without the engine's conversation module. A count that
// cannot be read is 0.
conv_active::FolderUnreadCounts countConvFolderUnread(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                      std::string_view tId, std::string_view nodeId);

}  // namespace pc::api_impl::unread_reports
