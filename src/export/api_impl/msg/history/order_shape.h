// History pages shaped into the host's answers: messages the host never sees dropped (deleted and
// hidden ones still move the cursor), the rest mapped with one remind snapshot per page and ordered
// by time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/history/history_rules.h"

namespace pc::api_impl::msg_history {

using MapMessage = std::function<std::optional<vymodel::Message>(const sdk_struct::MsgStruct&)>;
using SeeGroupSender = std::function<void(const sdk_struct::MsgStruct&)>;

// Status 4 (deleted) and 5 (hidden) never reach the host.
bool hiddenFromOrderAnswer(int32_t status);

// Older or newer page: `hasMore` unless the page is the end, the page's messages in time order and
// the next cursor (the lowest sequence of the page for older pages, the highest for newer ones).
// Group senders (type 101) are seen for every message, answered or not.
vymodel::UIOrderOldNewMsgListResult shapeOldNewPage(const HistoryPage* page, bool older, int32_t convType,
                                                    const MapMessage& map, const SeeGroupSender& seeGroupSender);
// A window's messages in time order; equal times keep the window's sequence order.
std::vector<vymodel::Message> shapeMidMessages(const std::vector<sdk_struct::MsgStruct>& msgs, int32_t convType,
                                               const MapMessage& map, const SeeGroupSender& seeGroupSender);

// The same over an instance: the selected node, the conversation's remind snapshot read once and
// the group sender step of the history seams.
vymodel::UIOrderOldNewMsgListResult mapOrderOldNewResult(core::CoreInstance& inst,
                                                         const vymodel::OrderMsgListOption& params,
                                                         const HistoryPage* page, bool older);
vymodel::UIOrderMidMsgListResult mapOrderMidResult(core::CoreInstance& inst, const vymodel::OrderMsgListOption& params,
                                                   const std::vector<sdk_struct::MsgStruct>& msgs, bool hasMoreOlder,
                                                   bool hasMoreNewer);

}  // namespace pc::api_impl::msg_history
