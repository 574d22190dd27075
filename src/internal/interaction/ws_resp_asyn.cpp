/*
 * Matches answers to the requests that wait for them. AddCh registers a queue under a fresh key,
 * NotifyResp finds it again by the answer's MsgIncr, and DelCh closes and removes it. One mutex
 * guards the map across these steps.
 */
#include "internal/interaction/ws_resp_asyn.h"

#include <mutex>

#include "pkg/utils/ids.h"

namespace pc::interaction {

WsRespAsyn::WsRespAsyn(std::shared_ptr<timer::Clock> clock, IdSource ids)
    : clock_(std::move(clock)), ids_(ids ? std::move(ids) : IdSource(&utils::OperationIDGenerator)) {}

std::pair<std::string, RespChanPtr> WsRespAsyn::AddCh(std::string_view sendID) {
  std::unique_lock lock(wsMutex_);
  std::string key;
  do {
    // Drawing and inserting share one lock, so two callers cannot claim the same key. Sender "u1"
    // and id "7" give "u1_7".
    key = std::string(sendID) + "_" + ids_();
  } while (wsNotification_.contains(key));
  auto ch = RespChan::Make(clock_);
  wsNotification_.emplace(key, ch);
  return {std::move(key), std::move(ch)};
}

void WsRespAsyn::DelCh(const std::string& key) {
  std::unique_lock lock(wsMutex_);
  auto it = wsNotification_.find(key);
  if (it == wsNotification_.end()) return;
  it->second->Close();
  wsNotification_.erase(it);
}

errs::Error WsRespAsyn::NotifyResp(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp) {
  (void)ctx;
  std::unique_lock lock(wsMutex_);
  auto it = wsNotification_.find(resp.MsgIncr);
  if (it == wsNotification_.end()) {
    return errs::WrapMsg(errs::New("no ch"), "ConversationEventQueue failed " + resp.MsgIncr);
  }
  // Still under the lock, so DelCh cannot close the queue between the lookup and the put.
  if (!it->second->TryPut(std::make_shared<GeneralWsResp>(resp))) {
    return errs::NewWrapped("answer dropped: its request already holds one", {"msgIncr", resp.MsgIncr});
  }
  return nullptr;
}

errs::Error WsRespAsyn::notifyCh(RespChan& ch, GeneralWsRespPtr resp, timer::Duration timeout) {
  return ch.Put(std::move(resp), timeout);
}

size_t WsRespAsyn::Pending() const {
  std::shared_lock lock(wsMutex_);
  return wsNotification_.size();
}

}  // namespace pc::interaction
