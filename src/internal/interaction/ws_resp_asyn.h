// The table of requests waiting for their answer on the long connection, keyed by the match key
// (MsgIncr) that each request carries and its answer echoes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/interaction/resp_chan.h"
#include "internal/interaction/ws_envelope.h"
#include "pkg/ccontext/context.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

class WsRespAsyn {
 public:
  using IdSource = std::function<std::string()>;
  // `ids` draws the unique part of each key (operation identifiers by default).
  explicit WsRespAsyn(std::shared_ptr<timer::Clock> clock = timer::DefaultClock(), IdSource ids = {});

  // Registers a new one-answer queue under "<sendID>_<id>", drawing again while the key is taken.
  std::pair<std::string, RespChanPtr> AddCh(std::string_view sendID);
  // Closes the key's queue and forgets the key; nothing for an unknown key.
  void DelCh(const std::string& key);
  // Hands the answer to the request waiting under its MsgIncr. The answer is dropped with an error
  // when no request waits under that key or its queue already holds an answer: a late duplicate
  // must never hold up the reader.
  errs::Error NotifyResp(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp);
  // Puts `resp` into `ch`, waiting up to `timeout` for room ("send cmd timeout" otherwise).
  static errs::Error notifyCh(RespChan& ch, GeneralWsRespPtr resp, timer::Duration timeout);

  size_t Pending() const;

 private:
  const std::shared_ptr<timer::Clock> clock_;
  const IdSource ids_;
  mutable std::shared_mutex wsMutex_;
  std::map<std::string, RespChanPtr, std::less<>> wsNotification_;
};

}  // namespace pc::interaction
