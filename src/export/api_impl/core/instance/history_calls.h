// The ordered history calls of the call interface are built in the history area, which needs the
// engine, the conversation operations and the message mapping and so sits above this package; it
// installs its bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct HistoryCalls {
  using Async = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Async msgGetOrderOldMsgList;
  Async msgGetOrderNewMsgList;
  Async msgGetOrderMidMsgList;
};
void SetHistoryCalls(HistoryCalls calls);

}  // namespace pc::api_impl::core
