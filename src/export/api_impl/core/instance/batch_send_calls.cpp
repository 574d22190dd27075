/*
 * Hands each batch-send operation of Core to its installed body, or to the DefaultCore method when
 * that body is empty.
 */
#include "export/api_impl/core/instance/batch_send_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetBatchSendCalls(BatchSendCalls calls) { InstalledCalls<BatchSendCalls>::Set(std::move(calls)); }

// Both paths move the callback, but only one of them runs: the installed branch returns at once,
// so the default call still finds the callback intact when no body is set.
#define PC_BATCH_SEND_CALL(Method, field)                                                                   \
  void Core::Method(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<BatchSendCalls>::Get().field) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::Method(params, operationId, std::move(callback));                                          \
  }

PC_BATCH_SEND_CALL(MsgBatchSend, msgBatchSend)
PC_BATCH_SEND_CALL(MsgBatchSendConvList, msgBatchSendConvList)
PC_BATCH_SEND_CALL(MsgBatchSendTaskList, msgBatchSendTaskList)
PC_BATCH_SEND_CALL(MsgDeleteBatchSendTask, msgDeleteBatchSendTask)
PC_BATCH_SEND_CALL(MsgContinueBatchSend, msgContinueBatchSend)

#undef PC_BATCH_SEND_CALL

}  // namespace pc::api_impl::core
