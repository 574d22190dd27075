// Steps of the history answers that other areas build: the peers' read marks laid over a page's
// messages (single chats by the read-receipt area, groups by the group area) and the group sender
// profiles refreshed from the messages of a page. Until an owner installs its step, the stand-in
// leaves the messages as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_history {

struct HistorySeams {
  using PeerReadStep = std::function<void(core::CoreInstance&, const std::string& spaceId, int32_t convType,
                                          const std::string& convId, std::vector<vymodel::Message>& msgs)>;
  // The single-chat peer's read mark over the answered messages.
  PeerReadStep applyC2CPeerReadWatermark;
  // The group members' read marks over the answered messages.
  PeerReadStep applyGroupPeerReadWatermark;
  // The cached profile of a group message's sender, refreshed from the message.
  std::function<void(core::CoreInstance&, const sdk_struct::MsgStruct&)> applyRelationAccountFromGroupMsg;
};

// Installs one step; an empty function restores its stand-in.
template <class Fn>
void installHistorySeam(Fn HistorySeams::* field, Fn fn);
// Restores every stand-in (tests).
void resetHistorySeams();
// The installed steps, each empty while its stand-in serves.
HistorySeams historySeams();

void applyC2CPeerReadWatermark(const HistorySeams& seams, core::CoreInstance& inst, const std::string& spaceId,
                               int32_t convType, const std::string& convId, std::vector<vymodel::Message>& msgs);
void applyGroupPeerReadWatermark(const HistorySeams& seams, core::CoreInstance& inst, const std::string& spaceId,
                                 int32_t convType, const std::string& convId, std::vector<vymodel::Message>& msgs);
void applyRelationAccountFromGroupMsg(const HistorySeams& seams, core::CoreInstance& inst,
                                      const sdk_struct::MsgStruct& msg);

namespace detail {
void editHistorySeams(const std::function<void(HistorySeams&)>& edit);
}  // namespace detail

template <class Fn>
void installHistorySeam(Fn HistorySeams::* field, Fn fn) {
  detail::editHistorySeams([&](HistorySeams& seams) { seams.*field = std::move(fn); });
}

}  // namespace pc::api_impl::msg_history
