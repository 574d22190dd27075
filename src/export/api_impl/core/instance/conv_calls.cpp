/*
 * Forwards the conversation operations of Core to bodies that are installed one at a time. The
 * name lists in conv_call_names.h generate the set's members and the forwarding methods alike, so
 * a name added to a list gets both. Each forwarder falls back to DefaultCore while its member is
 * empty.
 */
#include "export/api_impl/core/instance/conv_calls.h"

#include <mutex>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

// Installs are read-modify-write of the whole set: one at a time.
std::mutex& convInstallMu() {
  static std::mutex mu;
  return mu;
}

template <class Fn>
void setOneConvCall(Fn ConvCalls::* call, Fn body) {
  // Without the lock, two installs could read the same set and the later Set would drop the
  // other's body.
  std::lock_guard lock(convInstallMu());
  ConvCalls calls = InstalledCalls<ConvCalls>::Get();
  calls.*call = std::move(body);
  InstalledCalls<ConvCalls>::Set(std::move(calls));
}

}  // namespace

// Body and Sync are different function types, so each has its own public entry point, and the
// shared template can stay private to this source.
void SetConvCall(ConvCalls::Body ConvCalls::* call, ConvCalls::Body body) { setOneConvCall(call, std::move(body)); }

void SetConvSyncCall(ConvCalls::Sync ConvCalls::* call, ConvCalls::Sync body) {
  setOneConvCall(call, std::move(body));
}

ConvCalls InstalledConvCalls() { return InstalledCalls<ConvCalls>::Get(); }

#define PC_CONV_CALL_FORWARD(name)                                                                          \
  void Core::name(const std::string& params, const std::string& operationId,                               \
                  api_intf::RltCallbackPtr callback) {                                                      \
    if (auto fn = InstalledCalls<ConvCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                            \
  }
PC_CONV_CALL_NAMES(PC_CONV_CALL_FORWARD)
PC_CONV_EXT_CALL_NAMES(PC_CONV_CALL_FORWARD)
PC_CONV_TRANSLATE_CALL_NAMES(PC_CONV_CALL_FORWARD)
#undef PC_CONV_CALL_FORWARD

std::string Core::ConvSetActiveSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<ConvCalls>::Get().ConvSetActiveSync) return fn(*this, params, operationId);
  return DefaultCore::ConvSetActiveSync(params, operationId);
}

}  // namespace pc::api_impl::core
