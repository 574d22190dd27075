/*
 * Sends MsgSend to the installed body, or to DefaultCore while none is set.
 */
#include "export/api_impl/core/message_calls.h"

#include <utility>

#include "export/api_impl/core/core.h"
#include "export/api_impl/core/installed_calls.h"

namespace pc::api_impl::core {

void SetMessageCalls(MessageCalls calls) { InstalledCalls<MessageCalls>::Set(std::move(calls)); }

void Core::MsgSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  // The callback is moved only inside the branch that returns, so the fallback below still holds
  // it.
  if (auto fn = InstalledCalls<MessageCalls>::Get().msgSend) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::MsgSend(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
