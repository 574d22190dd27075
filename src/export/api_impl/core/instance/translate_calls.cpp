/*
 * Forwards three translation calls to installed bodies, read from two separate tables: one for
 * received messages and one for the sending side. Each method checks its own member on every call
 * and uses DefaultCore when it is empty.
 */
#include "export/api_impl/core/instance/translate_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetTranslateCalls(TranslateCalls calls) { InstalledCalls<TranslateCalls>::Set(std::move(calls)); }

// Wraps the single body in its own table type, so this install and SetTranslateCalls can happen in
// either order. An empty body puts MsgTranslate back on its default.
void SetMsgTranslateCall(TranslateCalls::Async body) {
  InstalledCalls<MsgTranslateCall>::Set(MsgTranslateCall{std::move(body)});
}

void Core::MsgTranslate(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<MsgTranslateCall>::Get().msgTranslate) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::MsgTranslate(params, operationId, std::move(callback));
}

void Core::MsgTrGetSelfSendLang(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) {
  // Reads the sending-side table, which MsgTrSendText shares; either member may be empty without
  // affecting the other call.
  if (auto fn = InstalledCalls<TranslateCalls>::Get().msgTrGetSelfSendLang) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::MsgTrGetSelfSendLang(params, operationId, std::move(callback));
}

void Core::MsgTrSendText(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<TranslateCalls>::Get().msgTrSendText) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::MsgTrSendText(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
