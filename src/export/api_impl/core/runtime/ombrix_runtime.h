// Bringing an instance's messaging engine to life for a signed-in account and taking it down:
// the account's data directory, the engine configuration with the listener bridge and hooks, the
// engine sign-in with the account's token and the local sign-out; plus the helpers other areas
// use to ask about the engine and to log its errors. Instance flags change only under the
// instance lock; engine calls run outside it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "compat/platform/transport/envelope.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/record_models.h"
#include "tools/errs/errs.h"
#include "vylog/printf.h"

namespace pc::api_impl::engine_runtime {

using core::CoreInstance;
using core::CoreInstancePtr;

// Configures the engine once per data directory: endpoints, directories (0700), the engine
// configuration, a new listener bridge on every listener kind, the peer-read hook, the self-info
// provider.
errs::Error ensureOmbrixInited(const CoreInstancePtr& inst);
// Points the instance at the account's private data directory of the selected node; an engine
// configured for another directory is un-initialised. "accountId empty" for a blank id.
errs::Error bindOmbrixDBPathForAccount(const CoreInstancePtr& inst, std::string_view accountId);
// Binds, configures and signs the engine in with the token. A repeat sign-in counts as success
// only when the engine's user is this user; otherwise the engine alone is signed out and the
// configuration and sign-in run once more. Does not set loggedIn.
errs::Error loginOmbrix(const CoreInstancePtr& inst, const std::string& userID, const std::string& token,
                        std::string_view tId);
// Local sign-out (nothing sent): a signed-in engine is signed out (on failure nothing changes and
// the failure is returned); the signed-in mark is cleared and the account forgotten in every case.
errs::Error logoutOmbrixLocal(CoreInstance* inst, std::string_view tId);

bool isLongConnConnected(const CoreInstance* inst);
// The engine's 10102: a sign-in was already running or complete.
bool isLoginRepeatError(const errs::Error& err);
void logOmbrixError(const CoreInstance* inst, std::string_view tId, std::string_view what, const errs::Error& err);
// The JSON text of a sign-in answer; "nil action" for none.
std::expected<std::string, errs::Error> marshalAuthActionSuccess(const transport::AuthActionResp* resp);
void bindSelfInfoProvider(const CoreInstancePtr& inst);
// The own user record for the engine: the account cache with the interface space's face, else the
// signed-in user with the face of its saved sign-in, else the id alone; none without a user.
std::optional<model_struct::LocalUser> localSelfUser(const CoreInstance& inst);
bool isLocalRecordNotFound(const errs::Error& err);
// A failed optional local step: record-not-found at info ("%s skipped no local record%s"), any
// other failure at warning ("%s failed err=%v%s"); the detail is " " + the formatted text.
void logOptionalLocalErr(const CoreInstance* inst, std::string_view tId, std::string_view what,
                         const errs::Error& err, std::string_view detail);

}  // namespace pc::api_impl::engine_runtime
