/*
 * Keeps one synchronous handler for the process and puts questions to it on the calling thread.
 * Registration and calls share g_handler under g_mu, and the call itself goes through
 * invokeListenerSyncHandler with C copies of the texts. Each way of getting no answer is logged
 * and ends in an empty string.
 */
#include "export/api_impl/listener/host/sync_handler.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "export/api_model/host_text.h"
#include "export/pc_impl/call_log.h"
#include "vylog/printf.h"

namespace pc::api_impl::listener {
namespace {

std::shared_mutex g_mu;
listenerSyncHandler g_handler = nullptr;

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using HostText = std::unique_ptr<char, FreeText>;

std::string pointerText(const void* p) {
  return vylog::Sprintf("0x%x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

// The host's own refusal shape: {"succ":false,"errMsg":"..."}.
bool looksLikeRefusal(std::string_view answer) {
  // Compares exact text without parsing; the result only decides whether a warning is logged, and
  // the caller gets the answer either way.
  return answer.find("\"errMsg\":\"") != std::string_view::npos &&
         answer.find("\"succ\":false") != std::string_view::npos;
}

}  // namespace

void RegisterListenerSyncHandler(listenerSyncHandler handler) {
  std::unique_lock lock(g_mu);
  g_handler = handler;
}

std::string invokeListenerSync(void* extra, std::string_view name, std::string_view payload,
                               std::string_view operationId) {
  if (extra == nullptr) {
    pc_impl::pcLogActiveW(operationId, vylog::Sprintf("invokeListenerSync skip bridgeExtra nil method=%s", name));
    return {};
  }
  listenerSyncHandler handler = nullptr;
  {
    // The pointer is copied under the lock and called after its release, so a slow handler does
    // not block registration and a handler may itself register another. A call already past this
    // point still reaches the old handler.
    std::shared_lock lock(g_mu);
    handler = g_handler;
  }
  if (handler == nullptr) {
    pc_impl::pcLogActiveW(operationId, vylog::Sprintf("listener sync handler not registered method=%s", name));
    return {};
  }

  // These copies live until this function returns, so the handler must not keep the pointers.
  HostText cName(api_model::CopyForHost(name));
  HostText cPayload(api_model::CopyForHost(payload));
  HostText cOperationId(api_model::CopyForHost(operationId));
  HostText answer(invokeListenerSyncHandler(handler, extra, cName.get(), cPayload.get(), cOperationId.get()));
  if (!answer) {
    pc_impl::pcLogActiveW(operationId, vylog::Sprintf("listener sync callback returned nil method=%s bridgeExtra=%s",
                                                      name, pointerText(extra)));
    return {};
  }
  // Copied before the reset, which frees the host's buffer; the host must therefore allocate its
  // answer with malloc or a relative of it.
  std::string out(answer.get());
  answer.reset();
  if (looksLikeRefusal(out)) {
    pc_impl::pcLogActiveW(operationId, vylog::Sprintf("listener sync bridge reject method=%s detail=%s", name,
                                                      pc_impl::sanitizeLogPayload(out)));
  }
  return out;
}

}  // namespace pc::api_impl::listener
