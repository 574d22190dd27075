// Posting commands to a command queue. Every post waits at most the send time-out for room.
#pragma once

#include <any>
#include <source_location>
#include <string>
#include <vector>

#include "pkg/ccontext/context.h"
#include "pkg/common/caller.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::common {

// How long a post waits for room in a full queue.
inline constinit timer::TimingConstant kSendCmdTimeout{std::chrono::seconds(10)};

// "send cmd timeout": the command was dropped because the queue stayed full.
const errs::Error& ErrSendCmdTimeout();

// Enqueues `cmd`, waiting up to `timeout` for room; fills an empty Caller from the stack. Logs
// "sendCmd channel success" (debug) or "sendCmd channel timeout" (error) under the command's context.
errs::Error sendCmdToChan(const CmdQueuePtr& queue, Cmd2Value cmd, timer::Duration timeout);

namespace detail {
errs::Error Post(const ccontext::ContextPtr& ctx, std::string_view name, CmdValue value, const CmdQueuePtr& queue,
                 const std::source_location& loc);
}

// The posting operations; the caller's source location names the sender in the logs.
errs::Error DispatchUpdateConversation(const ccontext::ContextPtr& ctx, std::string conversationId, int action,
                                       std::any args, const CmdQueuePtr& queue,
                                       std::source_location loc = std::source_location::current());
errs::Error DispatchSyncData(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue,
                             std::source_location loc = std::source_location::current());
errs::Error DispatchConnected(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue,
                              std::source_location loc = std::source_location::current());
errs::Error DispatchWakeUp(const ccontext::ContextPtr& ctx, const CmdQueuePtr& queue,
                           std::source_location loc = std::source_location::current());
errs::Error DispatchIMSync(const ccontext::ContextPtr& ctx, std::vector<std::string> conversationIds,
                           const CmdQueuePtr& queue, std::source_location loc = std::source_location::current());

// The payload types of these come from the wire schemas and the message-record package.
template <class CmdNewMsg>
errs::Error DispatchNewMessage(const ccontext::ContextPtr& ctx, CmdNewMsg record, const CmdQueuePtr& queue,
                               std::source_location loc = std::source_location::current()) {
  return detail::Post(ctx, CmdNewMsgCome, CmdValue(std::move(record)), queue, loc);
}
template <class CmdNewMsg>
errs::Error DispatchNotification(const ccontext::ContextPtr& ctx, CmdNewMsg record, const CmdQueuePtr& queue,
                                 std::source_location loc = std::source_location::current()) {
  return detail::Post(ctx, CmdNotification, CmdValue(std::move(record)), queue, loc);
}
// Posts a record of type CmdNewMsg with no messages and the flag.
template <class CmdNewMsg>
errs::Error DispatchSyncFlag(const ccontext::ContextPtr& ctx, int flag, const CmdQueuePtr& queue,
                             std::source_location loc = std::source_location::current()) {
  CmdNewMsg record{};
  record.SyncFlag = flag;
  return detail::Post(ctx, CmdSyncFlag, CmdValue(std::move(record)), queue, loc);
}
template <class PushMessages>
errs::Error DispatchPushMsg(const ccontext::ContextPtr& ctx, PushMessages push, const CmdQueuePtr& queue,
                            std::source_location loc = std::source_location::current()) {
  return detail::Post(ctx, CmdPushMsg, CmdValue(std::move(push)), queue, loc);
}

}  // namespace pc::common
