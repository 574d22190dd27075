/*
 * Turns stored engine messages into the lists the host gets. The two entry points, one for an
 * older or newer page and one for a window, open a remind scope, read one snapshot through
 * pageMapper, and pass a mapping function and a group sender function to the shaping code, which
 * itself needs no instance. Shaping filters, maps and sorts. The mapping function points at the
 * snapshot in the entry point's frame, so it must not outlive that call.
 */
#include "export/api_impl/msg/history/order_shape.h"

#include <algorithm>
#include <string>

#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/msg/history/history_seams.h"
#include "export/api_impl/msg/map/remind.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_history {
namespace {

constexpr int32_t kGroupConv = 101;

void appendShown(const sdk_struct::MsgStruct& m, int32_t convType, const MapMessage& map,
                 const SeeGroupSender& seeGroupSender, std::vector<vymodel::Message>& out) {
  if (!hiddenFromOrderAnswer(m.Status)) {
    // The mapper may decline a message too, so an answer can be shorter than its page even when no
    // status hides anything.
    if (auto mapped = map(m)) out.push_back(std::move(*mapped));
  }
  if (convType == kGroupConv && seeGroupSender) seeGroupSender(m);
}

// The sort is stable, so messages of one timestamp stay in the order the engine gave them instead
// of swapping places between two reads.
void sortByTimestamp(std::vector<vymodel::Message>& msgs) {
  std::stable_sort(msgs.begin(), msgs.end(),
                   [](const vymodel::Message& a, const vymodel::Message& b) { return a.timestamp < b.timestamp; });
}

// The notice switch is read once for the page, as the conversation row and the own face are.
class PageRemindScope {
 public:
  PageRemindScope() { msg_map::beginRemindBatch(); }
  ~PageRemindScope() { msg_map::endRemindBatch(); }
  // A copy would run the destructor twice and end the batch a second time, so the scope cannot be
  // copied.
  PageRemindScope(const PageRemindScope&) = delete;
  PageRemindScope& operator=(const PageRemindScope&) = delete;

 private:
  // Held just for its lifetime: as a member it is built before the batch begins and destroyed
  // after the batch ends.
  conv_sender::SelfFacePerPage face_;
};

// Maps with the page's one snapshot; a row that could not be read reminds as an empty one would,
// so no message reads it again.
MapMessage pageMapper(core::CoreInstance& inst, const vymodel::OrderMsgListOption& params, size_t count,
                      std::optional<msg_map::ConvRemindSnap>& snap) {
  snap = msg_send::orderListRemind(&inst, params.convType, params.convId, count);
  if (!snap) snap = msg_map::ConvRemindSnap{};
  const std::string nodeId = text::Trimmed(inst.selectNodeId());
  // The mapper captures the caller's `snap` by reference and dereferences it on each call, so it
  // must stay filled and alive; nodeId is a local of this function and is therefore copied.
  return [&inst, &params, &snap, nodeId](const sdk_struct::MsgStruct& m) {
    return msg_send::msgStructToVYMessageWithRemind(&inst, nodeId, params.convType, params.convId, &m, &*snap);
  };
}

SeeGroupSender groupSenderStep(core::CoreInstance& inst) {
  // The seams are fetched once, when the function is made, and kept inside it for the whole page.
  return [&inst, seams = historySeams()](const sdk_struct::MsgStruct& m) {
    applyRelationAccountFromGroupMsg(seams, inst, m);
  };
}

}  // namespace

bool hiddenFromOrderAnswer(int32_t status) { return status == 4 || status == 5; }

vymodel::UIOrderOldNewMsgListResult shapeOldNewPage(const HistoryPage* page, bool older, int32_t convType,
                                                    const MapMessage& map, const SeeGroupSender& seeGroupSender) {
  vymodel::UIOrderOldNewMsgListResult out;
  if (!page) return out;
  out.hasMore = !page->IsEnd;
  out.msgs.reserve(page->MessageList.size());
  int64_t cur = 0;
  for (const auto& m : page->MessageList) {
    // Taken before the status filter, so a page of hidden messages still moves on. Sequences of 0
    // or below are skipped, and a cur of 0 means none was found yet. For sequences 12, 0, 9, 10 an
    // older page ends at 9 and a newer one at 12.
    if (m.Seq > 0 && (cur == 0 || (older ? m.Seq < cur : m.Seq > cur))) cur = m.Seq;
    appendShown(m, convType, map, seeGroupSender, out.msgs);
  }
  sortByTimestamp(out.msgs);
  out.curSeq = cur;
  return out;
}

std::vector<vymodel::Message> shapeMidMessages(const std::vector<sdk_struct::MsgStruct>& msgs, int32_t convType,
                                               const MapMessage& map, const SeeGroupSender& seeGroupSender) {
  std::vector<vymodel::Message> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) appendShown(m, convType, map, seeGroupSender, out);
  sortByTimestamp(out);
  return out;
}

vymodel::UIOrderOldNewMsgListResult mapOrderOldNewResult(core::CoreInstance& inst,
                                                         const vymodel::OrderMsgListOption& params,
                                                         const HistoryPage* page, bool older) {
  if (!page) return {};
  // Opened before the snapshot is read and, as locals go in reverse order, closed after the mapper
  // and the snapshot are gone.
  PageRemindScope remindScope;
  std::optional<msg_map::ConvRemindSnap> snap;
  const MapMessage map = pageMapper(inst, params, page->MessageList.size(), snap);
  return shapeOldNewPage(page, older, params.convType, map, groupSenderStep(inst));
}

vymodel::UIOrderMidMsgListResult mapOrderMidResult(core::CoreInstance& inst, const vymodel::OrderMsgListOption& params,
                                                   const std::vector<sdk_struct::MsgStruct>& msgs, bool hasMoreOlder,
                                                   bool hasMoreNewer) {
  vymodel::UIOrderMidMsgListResult out;
  out.hasMoreOlder = hasMoreOlder;
  out.hasMoreNewer = hasMoreNewer;
  PageRemindScope remindScope;
  std::optional<msg_map::ConvRemindSnap> snap;
  const MapMessage map = pageMapper(inst, params, msgs.size(), snap);
  out.msgs = shapeMidMessages(msgs, params.convType, map, groupSenderStep(inst));
  return out;
}

}  // namespace pc::api_impl::msg_history
