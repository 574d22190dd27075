// The engine operations the runtime drives, in one place: configuration, listeners and hooks,
// sign-in and sign-out, the life-cycle and network steps, the long connection and the account
// database. Each answers "nothing done" for a session that lacks the part it needs.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/ccontext/global_config.h"
#include "pkg/db/db_interface/db_interface.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {
class listenerBridge;
}
namespace pc::conversation_msg {
class Conversation;
}

namespace pc::api_impl::engine_runtime {

using core::CoreInstance;

// Stores the configuration in the session's per-sign-in configuration, with the bridge as the
// connection listener.
void engineInitSDK(CoreInstance& inst, const ccontext::IMConfig& config,
                   const std::shared_ptr<core::listenerBridge>& bridge);
// Drops the configuration unless the engine is signed in.
void engineUnInitSDK(CoreInstance& inst);
// Advanced-message, conversation, friendship, group and user listeners, in that order.
void engineSetOtherListeners(CoreInstance& inst, const std::shared_ptr<core::listenerBridge>& bridge);
// The conversation module's peer-read hook raises the read receipt of this instance; false
// without a conversation module.
bool engineSetPeerReadHook(CoreInstance& inst);
// The user module asks the instance for the own user record; false without a user module.
bool engineSetSelfInfoProvider(CoreInstance& inst);
// The local-send-failure hook raises the failed message of this instance.
void engineSetLocalMsgFailedHook(CoreInstance& inst);
// The session's own sign-in context (cancelled when the session ends).
ccontext::ContextPtr engineContext(const CoreInstance& inst);

void engineApplyHangup(CoreInstance& inst, const ccontext::ContextPtr& ctx);
errs::Error engineSetAppBackgroundStatus(CoreInstance& inst, const ccontext::ContextPtr& ctx, bool isBackground);
// Clears only the long connection's background mark.
void engineClearConnBackground(CoreInstance& inst);
void engineNetworkStatusChanged(CoreInstance& inst, const ccontext::ContextPtr& ctx);
errs::Error engineLongConnDisConn(engine::UserContext& session, const ccontext::ContextPtr& ctx);
void engineLongConnEnsureReadPump(engine::UserContext& session, const ccontext::ContextPtr& ctx);
bool engineLongConnConnected(const CoreInstance& inst);

// The account database of the signed-in engine; null before sign-in and after sign-out.
std::shared_ptr<db_interface::DataBase> engineDB(const CoreInstance& inst);
// The session's conversation module; none for a session that is not the messaging engine's or has
// not built one. It does not say whether the engine is signed in.
std::shared_ptr<conversation_msg::Conversation> engineConversation(const CoreInstance& inst);
// The previews of the memos, announcement and notification conversations.
void ensureSystemConversationPreviews(CoreInstance& inst, const ccontext::ContextPtr& ctx);

}  // namespace pc::api_impl::engine_runtime

namespace pc::api_impl::engine_runtime {

// The engine's database for an operation of the instance: 50102 "err_not_logged_in" when there is
// no instance, no engine session or no open database (an instance can be marked signed in while
// its engine is not running).
std::expected<std::shared_ptr<db_interface::DataBase>, errs::Error> requireEngineDB(const CoreInstance* inst);

}  // namespace pc::api_impl::engine_runtime
