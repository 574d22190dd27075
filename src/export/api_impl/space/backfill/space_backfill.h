// One pass of the joined-space unread backfill: the conversation lists of the joined spaces other
// than the selected one, pulled page by page until their folder "all" reaches the baseline the
// sync watermark announced, so their badges count rows the host never asked for.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::space_backfill {

inline constexpr std::string_view kBackfillOp = "joined_space_backfill";
// Pages of one space and pass; a list longer than this continues on the next pass.
inline constexpr int kMaxBackfillPages = 50;

// Every joined badge space but the selected one that has a cached watermark, one after the other.
// Nothing without a signed-in engine or a selected node.
void backfillOtherJoinedSpaces(core::CoreInstance& inst);

// Pulls the space's folder "all" from its stored position while it is behind `targetBaseline`: at
// most kMaxBackfillPages pages, stopping when the node has no more or a page fails (logged). The
// space is bound to the calling task for the whole pull and released on every way out.
void backfillOneSpaceConversations(core::CoreInstance& inst, std::string_view nodeId, std::string_view spaceId,
                                   int64_t targetBaseline);

// Makes this pass the one the unread reports' backfill runs.
void Install();

}  // namespace pc::api_impl::space_backfill
