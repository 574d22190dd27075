/*
 * Sends the three ordered history calls to their installed bodies, checking for one on each call
 * and otherwise using the default answer. The three bodies are installed together as one set.
 */
#include "export/api_impl/core/instance/history_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// Nothing is merged from the previous set, so a caller that wants to keep a body must pass it
// again.
void SetHistoryCalls(HistoryCalls calls) { InstalledCalls<HistoryCalls>::Set(std::move(calls)); }

void Core::MsgGetOrderOldMsgList(const std::string& params, const std::string& operationId,
                                 api_intf::RltCallbackPtr callback) {
  // `fn` is a local copy, so the body being run stays alive even if another set is installed
  // meanwhile. The callback is moved only inside this branch and reaches the default intact.
  if (auto fn = InstalledCalls<HistoryCalls>::Get().msgGetOrderOldMsgList) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::MsgGetOrderOldMsgList(params, operationId, std::move(callback));
}

void Core::MsgGetOrderNewMsgList(const std::string& params, const std::string& operationId,
                                 api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<HistoryCalls>::Get().msgGetOrderNewMsgList) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::MsgGetOrderNewMsgList(params, operationId, std::move(callback));
}

void Core::MsgGetOrderMidMsgList(const std::string& params, const std::string& operationId,
                                 api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<HistoryCalls>::Get().msgGetOrderMidMsgList) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::MsgGetOrderMidMsgList(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
