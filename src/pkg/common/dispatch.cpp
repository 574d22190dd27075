/*
 * Wraps each command with its sender's location and context and puts it on a queue, reporting the
 * outcome as a log line and an error value. The named operations differ in command name and
 * payload; they meet in Post, which calls sendCmdToChan with the configured time-out.
 */
#include "pkg/common/dispatch.h"

#include "vylog/vylog.h"

namespace pc::common {

const errs::Error& ErrSendCmdTimeout() {
  static const auto* e = new errs::Error(errs::New("send cmd timeout"));
  return *e;
}

errs::Error sendCmdToChan(const CmdQueuePtr& queue, Cmd2Value cmd, timer::Duration timeout) {
  // Counted from here: this routine, a posting helper, the posting operation, its caller.
  if (cmd.Caller.empty()) cmd.Caller = GetCaller(4);
  // Context and log fields are taken before the move into Send, since on success the command
  // belongs to the queue and its handler may already be running.
  const ccontext::ContextPtr ctx = cmd.Ctx;
  vylog::KV kv{"caller", cmd.Caller, "cmd", cmd.Cmd, "value", cmd.Value.Describe()};
  // A null queue goes straight to the time-out error without waiting.
  if (queue && queue->Send(std::move(cmd), timeout)) {
    vylog::Debug(ctx.get(), "sendCmd channel success", kv);
    return nullptr;
  }
  vylog::Error(ctx.get(), "sendCmd channel timeout", ErrSendCmdTimeout(), kv);
  return ErrSendCmdTimeout();
}

namespace detail {
errs::Error Post(const ccontext::ContextPtr& ctx, std::string_view name, CmdValue value, const CmdQueuePtr& queue,
                 const std::source_location& loc) {
  // The location text always contains a colon, so Caller is never empty here and the stack walk is
  // skipped.
  Cmd2Value cmd{std::string(name), std::move(value), LocationText(loc), ctx};
  return sendCmdToChan(queue, std::move(cmd), kSendCmdTimeout.Get());
}
}  // namespace detail

errs::Error DispatchUpdateConversation(const ccontext::ContextPtr& ctx, std::string conversationId, int action,
                                       std::any args, const CmdQueuePtr& queue, std::source_location loc) {
  // Args travels in the payload but is left out of its JSON form, so the log shows just ConID and
  // Action.
  return detail::Post(ctx, CmdUpdateConversation, UpdateConNode{std::move(conversationId), action, std::move(args)},
                      queue, loc);
}

errs::Error DispatchSyncData(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue, std::source_location loc) {
  return detail::Post(ctx, CmdSyncData, CmdValue(), queue, loc);
}

errs::Error DispatchConnected(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue, std::source_location loc) {
  return detail::Post(ctx, CmdConnSuccess, CmdValue(), queue, loc);
}

errs::Error DispatchWakeUp(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue, std::source_location loc) {
  return detail::Post(ctx, CmdWakeUpDataSync, CmdValue(), queue, loc);
}

errs::Error DispatchIMSync(const ccontext::ContextPtr& ctx, std::vector<std::string> conversationIds,
                           const CmdQueuePtr& queue, std::source_location loc) {
  return detail::Post(ctx, CmdIMMessageSync, CmdValue(std::move(conversationIds)), queue, loc);
}

}  // namespace pc::common
