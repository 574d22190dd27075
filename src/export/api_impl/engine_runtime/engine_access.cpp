/*
 * Answers the runtime's engine operations from the session's configuration alone. Setting up and
 * tearing down store or drop the SDK configuration through Info(), and engine contexts carry that
 * same Info(). The connection, listener and database operations do nothing and answer false, null
 * or no error. requireEngineDB turns a missing session or database into an error for callers that
 * cannot go on without one.
 */
#include "export/api_impl/engine_runtime/engine_access.h"

#include "export/api_impl/engine_runtime/listener_bridge.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::engine_runtime {
namespace {

// Without a user context this is a bare background context, not null.
ccontext::ContextPtr withInfo(const CoreInstance& inst) {
  auto ctx = ccontext::Context::Background();
  return inst.userCtx ? ccontext::WithInfo(ctx, inst.userCtx->Info()) : ctx;
}

}  // namespace

void engineInitSDK(CoreInstance& inst, std::shared_ptr<const ccontext::IMConfig> config) {
  if (inst.userCtx) inst.userCtx->Info()->SetIMConfig(std::move(config));
}

void engineUnInitSDK(CoreInstance& inst) {
  if (!inst.userCtx) return;
  // A signed-in session keeps its configuration; dropping it here would take it from the contexts
  // that carry this Info().
  if (inst.getOmbrixLoginStatus("") == engine::LoginStatus::Logged) return;
  inst.userCtx->Info()->SetIMConfig(nullptr);
}

void engineSetConnListener(CoreInstance&, const std::shared_ptr<core::listenerBridge>&) {}
void engineSetOtherListeners(CoreInstance&, const std::shared_ptr<core::listenerBridge>&) {}
bool engineSetPeerReadHook(CoreInstance&) { return false; }
bool engineSetSelfInfoProvider(CoreInstance&) { return false; }
void engineSetLocalMsgFailedHook(CoreInstance&) {}
ccontext::ContextPtr engineContext(const CoreInstance& inst) { return withInfo(inst); }

void engineApplyHangup(CoreInstance&, const ccontext::ContextPtr&) {}
errs::Error engineSetAppBackgroundStatus(CoreInstance&, const ccontext::ContextPtr&, bool) { return nullptr; }
void engineClearConnBackground(CoreInstance&) {}
void engineNetworkStatusChanged(CoreInstance&, const ccontext::ContextPtr&) {}
errs::Error engineLongConnDisConn(engine::UserContext&, const ccontext::ContextPtr&) { return nullptr; }
void engineLongConnEnsureReadPump(engine::UserContext&, const ccontext::ContextPtr&) {}
bool engineLongConnConnected(const CoreInstance&) { return false; }
// Null means there is no database; requireEngineDB below turns that into an error.
std::shared_ptr<db_interface::DataBase> engineDB(const CoreInstance&) { return nullptr; }
void ensureSystemConversationPreviews(CoreInstance&, const ccontext::ContextPtr&) {}

}  // namespace pc::api_impl::engine_runtime

#include "compat/errcode/errcode.h"

namespace pc::api_impl::engine_runtime {

// The pointers are checked first because engineDB takes a reference. A null instance, a missing
// session and a missing database all give kNotLoggedIn, so a caller that gets a value can use it
// without a null check.
std::expected<std::shared_ptr<db_interface::DataBase>, errs::Error> requireEngineDB(const CoreInstance* inst) {
  if (!inst || !inst->userCtx) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto db = engineDB(*inst);
  if (!db) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  return db;
}

}  // namespace pc::api_impl::engine_runtime
