// The checks every operation of the call interface starts with: is there an instance to serve the
// call, and is its session signed in. A failed check is the operation's one answer to the host.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::guard {

// 50103 "err_core_not_ready" without a core or instance; none otherwise.
errs::Error requireCoreReady(const core::Core* c, std::string_view tId);
// 50103 without a core or instance, 50102 "err_not_logged_in" when the session is not active.
errs::Error requireLoggedIn(const core::Core* c, std::string_view tId);

// Asynchronous operations: false after answering the refusal through `cb` (when present) with an
// empty data text; true when the operation may run.
bool guardCallback(const core::Core* c, std::string_view name, std::string_view tId,
                   const api_intf::RltCallbackPtr& cb);
bool guardCallbackInitOnly(const core::Core* c, std::string_view name, std::string_view tId,
                           const api_intf::RltCallbackPtr& cb);

// Synchronous operations: on refusal `text` is the operation's answer.
struct SyncGuard {
  std::string text;  // {"error":"<message>"} when refused, else empty
  bool ok = false;
};
SyncGuard guardSync(const core::Core* c, std::string_view tId);
SyncGuard guardSyncInitOnly(const core::Core* c, std::string_view tId);

// {"error":"<message of err>"}; "{}" when that cannot be encoded.
std::string marshalGuardError(const errs::Error& err);

}  // namespace pc::api_impl::guard
