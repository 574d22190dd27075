/*
 * Forwards engine operations to the session held by the instance, with a missing session mostly
 * ending in a no-op or an empty result. Most calls go through the general session interface; the
 * connection manager and the conversation module are reached by a cast to the messaging engine's
 * own session type and are absent for other sessions. Hooks handed to the session hold the
 * instance weakly and do nothing once it is gone. Database access depends on the sign-in state as
 * well as on the session.
 */
#include "export/api_impl/core/runtime/engine_access.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "omb_rix_sdk/user_context.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::engine_runtime {
namespace {

// The real engine's long-connection manager; none for other sessions.
interaction::LongConnMgrPtr longConnMgrOf(const CoreInstance& inst) {
  // A dynamic_cast of a null pointer gives null, so this one test covers both a missing session
  // and one of another type.
  auto* real = dynamic_cast<omb_rix_sdk::UserContext*>(inst.userCtx.get());
  return real ? real->LongConnMgr() : nullptr;
}

}  // namespace

void engineInitSDK(CoreInstance& inst, const ccontext::IMConfig& config,
                   const std::shared_ptr<core::listenerBridge>& bridge) {
  if (inst.userCtx) inst.userCtx->InitSDK(config, bridge);
}

void engineUnInitSDK(CoreInstance& inst) {
  if (inst.userCtx) inst.userCtx->UnInitSDK();
}

void engineSetOtherListeners(CoreInstance& inst, const std::shared_ptr<core::listenerBridge>& bridge) {
  // One bridge object serves all six listener roles, so events of every kind arrive at the same
  // instance.
  if (!inst.userCtx) return;
  inst.userCtx->SetAdvancedMsgListener(bridge);
  inst.userCtx->SetConversationListener(bridge);
  inst.userCtx->SetFriendshipListener(bridge);
  inst.userCtx->SetGroupListener(bridge);
  inst.userCtx->SetUserListener(bridge);
  inst.userCtx->SetCustomBusinessListener(bridge);
}

bool engineSetPeerReadHook(CoreInstance& inst) {
  if (!inst.userCtx) return false;
  // The instance owns the session and the session keeps the hook, so a strong pointer here would
  // let the two keep each other alive. The instance must itself be owned by a shared_ptr, or the
  // weak pointer is empty and the hook does nothing.
  std::weak_ptr<CoreInstance> weak = inst.weak_from_this();
  inst.userCtx->SetPeerReadHook(
      [weak](int32_t convType, const std::string& convId, const std::string& clientMsgID, int16_t peerRead) {
        if (auto self = weak.lock()) emitMessageReadReceipt(*self, convType, convId, clientMsgID, peerRead);
      });
  return true;
}

bool engineSetSelfInfoProvider(CoreInstance& inst) {
  if (!inst.userCtx) return false;
  std::weak_ptr<CoreInstance> weak = inst.weak_from_this();
  // The record is built anew on each call, so the engine sees the current nickname and avatar. It
  // gets null once the instance is gone or when no user id is known.
  inst.userCtx->SetSelfInfoProvider([weak]() -> std::shared_ptr<const model_struct::LocalUser> {
    auto self = weak.lock();
    if (!self) return nullptr;
    auto user = localSelfUser(*self);
    return user ? std::make_shared<const model_struct::LocalUser>(std::move(*user)) : nullptr;
  });
  return true;
}

void engineSetLocalMsgFailedHook(CoreInstance& inst) {
  if (!inst.userCtx) return;
  std::weak_ptr<CoreInstance> weak = inst.weak_from_this();
  // The engine names the conversation, not an operation: the event goes out without one.
  inst.userCtx->SetLocalMsgFailedFn([weak](const std::string&, const model_struct::LocalChatLog& row) {
    if (auto self = weak.lock()) emitLocalMsgFailed(*self, "", row);
  });
}

// Falls back in steps: a plain background context without a session, the session's own context
// when it has one, else a background context carrying the session's info.
ccontext::ContextPtr engineContext(const CoreInstance& inst) {
  if (!inst.userCtx) return ccontext::Context::Background();
  auto ctx = inst.userCtx->Context();
  return ctx ? ctx : ccontext::WithInfo(ccontext::Context::Background(), inst.userCtx->Info());
}

void engineApplyHangup(CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  if (inst.userCtx) inst.userCtx->ApplyHangup(ctx);
}

// A null error means success, so a missing session is not reported as a failure.
errs::Error engineSetAppBackgroundStatus(CoreInstance& inst, const ccontext::ContextPtr& ctx, bool isBackground) {
  return inst.userCtx ? inst.userCtx->SetAppBackgroundStatus(ctx, isBackground) : nullptr;
}

void engineClearConnBackground(CoreInstance& inst) {
  if (auto mgr = longConnMgrOf(inst)) mgr->SetBackgroundOnLock(false);
}

void engineNetworkStatusChanged(CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  if (inst.userCtx) inst.userCtx->NetworkStatusChanged(ctx);
}

// Takes the session itself, not the instance: the caller must already hold a live one, since
// nothing is checked here.
errs::Error engineLongConnDisConn(engine::UserContext& session, const ccontext::ContextPtr& ctx) {
  return session.LongConnDisConn(ctx);
}

void engineLongConnEnsureReadPump(engine::UserContext& session, const ccontext::ContextPtr&) {
  session.LongConnEnsureReadPump();
}

bool engineLongConnConnected(const CoreInstance& inst) { return inst.userCtx && inst.userCtx->IsLongConnConnected(); }

// The database is used only while a sign-in holds it open: after a sign-out the handle of the last
// sign-in is closed.
std::shared_ptr<db_interface::DataBase> engineDB(const CoreInstance& inst) {
  if (!inst.userCtx) return nullptr;
  const auto status = inst.getOmbrixLoginStatus("");
  // LoggingIn is let through as well, so steps that run during sign-in can reach the database. The
  // handle may still be null then, so callers have to test it.
  if (status != engine::LoginStatus::Logged && status != engine::LoginStatus::LoggingIn) return nullptr;
  return inst.userCtx->DB();
}

std::shared_ptr<conversation_msg::Conversation> engineConversation(const CoreInstance& inst) {
  auto* real = dynamic_cast<omb_rix_sdk::UserContext*>(inst.userCtx.get());
  return real ? real->Conversation() : nullptr;
}

// The three refreshes are independent; no outcome is looked at, so one conversation without a
// preview does not stop the next.
void ensureSystemConversationPreviews(CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  ensureLatestMessagePreviewFromLocalLog(inst, ctx, 200, "memos");
  ensureLatestMessagePreviewFromLocalLog(inst, ctx, 202, "announce");
  ensureLatestMessagePreviewFromLocalLog(inst, ctx, 201, "notification");
}

// On success the pointer is never null. A missing instance, a missing session, a signed-out state
// and an unopened database all give the same not-logged-in error, so callers need only one failure
// path.
std::expected<std::shared_ptr<db_interface::DataBase>, errs::Error> requireEngineDB(const CoreInstance* inst) {
  if (!inst || !inst->userCtx) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto db = engineDB(*inst);
  if (!db) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  return db;
}

}  // namespace pc::api_impl::engine_runtime
