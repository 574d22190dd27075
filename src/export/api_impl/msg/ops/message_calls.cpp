// Get, delete and revoke: thin checks over the engine's operations.
#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/ops/call_frame.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/ops/msg_ops_params.h"
#include "export/api_model/unknown_reason.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_ops {
namespace {

// Serves both MsgGet and MsgGetLocal, so the two answer alike; the log line takes its label from
// the call's name to tell them apart.
CallAnswer getLocal(const MsgCall& call) {
  auto p = decodeParams<vymodel::MsgShardParam>(call);
  if (!p) return std::unexpected(p.error());
  auto found = msg_create::lookupLocalMessage(&call.inst, call.inst.selectNodeId(), p->convType, p->convId, p->msgId);
  // A message the host never sees is as good as gone.
  errs::Error err;
  // The lookup has three outcomes: an error, success without a message, and a message. The first
  // two both end as an error, which leaves the double dereference at the end valid.
  if (!found) {
    err = found.error();
  } else if (!*found) {
    err = errcode::New(errcode::kMsgGone);
  }
  if (err) {
    logCallError(call, call.name, err);
    return std::unexpected(err);
  }
  return jsonx::Write(**found);
}

// Deletes the ids one at a time and goes on after a failure, so an error answer does not mean that
// nothing was deleted. With three ids of which the second fails, the first and third are gone and
// the host gets the second's error.
CallAnswer deleteMessages(const MsgCall& call) {
  auto p = decodeParams<vymodel::MsgDeleteShardParam>(call);
  if (!p) return std::unexpected(p.error());
  if (text::IsBlank(p->convId)) return std::unexpected(errcode::New(errcode::kConvGone));
  auto conv = engineOf(call);
  if (!conv) return std::unexpected(conv.error());
  const auto ctx = guard::instCtx(&call.inst, call.tId);
  errs::Error last;
  // When the split yields no ids the loop does not run and the answer is ok.
  for (const std::string& id : msg_files::splitMsgIds(p->msgIds)) {
    if (auto err = (*conv)->DeleteMessage(ctx, p->convType, p->convId, id)) {
      logCallError(call, "MsgDelete", err);
      last = api_model::withUnknownReason(err);
    }
  }
  if (last) return std::unexpected(last);
  return std::string(kOkAnswer);
}

// Takes a whole message as its parameters but uses only its conversation type, conversation id and
// message id.
CallAnswer revokeOne(const MsgCall& call) {
  auto msg = decodeParams<vymodel::Message>(call);
  if (!msg) return std::unexpected(msg.error());
  const std::string id = text::Trimmed(msg->msgId);
  // Both ids are checked before the engine is asked for, so incomplete input answers kArgs whether
  // or not an engine is ready.
  if (id.empty() || text::IsBlank(msg->convId)) return std::unexpected(errcode::New(errcode::kArgs));
  auto conv = engineOf(call);
  if (!conv) return std::unexpected(conv.error());
  if (auto err = (*conv)->RevokeMessage(guard::instCtx(&call.inst, call.tId), msg->convType, msg->convId, id)) {
    logCallError(call, "MsgRevoke", err);
    return std::unexpected(api_model::withUnknownReason(err));
  }
  return std::string(kOkAnswer);
}

// Revokes messages that may belong to different conversations: each entry brings its own
// conversation id. As in deleteMessages, earlier revokes stand when a later one fails.
CallAnswer revokeMany(const MsgCall& call) {
  auto p = decodeParams<MsgForceRevokeParam>(call);
  if (!p) return std::unexpected(p.error());
  auto conv = engineOf(call);
  if (!conv) return std::unexpected(conv.error());
  const auto ctx = guard::instCtx(&call.inst, call.tId);
  errs::Error last;
  for (const auto& msg : p->msgs) {
    // Entries that are null or lack an id are passed over without an error, as are those with a
    // blank conversation below. A list made up only of such entries answers ok.
    if (!msg || msg->msgId.empty()) continue;
    // A type given for the whole call overrides each message's own: with 2 on the call and 1 on
    // the message, 2 is used. A 0 on the call leaves the choice to the message.
    const int32_t convType = p->convType != 0 ? p->convType : msg->convType;
    if (text::IsBlank(msg->convId)) continue;
    if (auto err = (*conv)->RevokeMessage(ctx, convType, msg->convId, msg->msgId)) {
      logCallError(call, "MsgForceRevoke", err);
      // Each failure is logged as it happens, since a later one overwrites it here and only the
      // last reaches the host.
      last = api_model::withUnknownReason(err);
    }
  }
  if (last) return std::unexpected(last);
  return std::string(kOkAnswer);
}

}  // namespace

void MsgGet(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgGet", CallSpace::kRequired, params, tId, std::move(cb), &getLocal);
}

void MsgGetLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgGetLocal", CallSpace::kRequired, params, tId, std::move(cb), &getLocal);
}

void MsgDelete(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgDelete", CallSpace::kRequired, params, tId, std::move(cb), &deleteMessages);
}

void MsgRevoke(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgRevoke", CallSpace::kRequired, params, tId, std::move(cb), &revokeOne);
}

void MsgForceRevoke(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The space is bound once by the frame, so all revokes of the batch run under the same one.
  runMsgCall(c, "MsgForceRevoke", CallSpace::kRequired, params, tId, std::move(cb), &revokeMany);
}

}  // namespace pc::api_impl::msg_ops
