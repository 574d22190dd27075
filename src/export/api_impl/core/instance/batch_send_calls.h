// The batch-send calls of the call interface are built in the batch-send area, which needs the send
// road, the list items and the engine's task table and so sits above this package; it installs its
// bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct BatchSendCalls {
  using Async = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Async msgBatchSend;
  Async msgBatchSendConvList;
  Async msgBatchSendTaskList;
  Async msgDeleteBatchSendTask;
  Async msgContinueBatchSend;
};
void SetBatchSendCalls(BatchSendCalls calls);

}  // namespace pc::api_impl::core
