// What every call of the account-change flows shares: the guard, then on a worker task of its own
// the parameter record, the task id it requires, the trace id of its requests, its authenticated
// platform requests and its one answer.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/changes/task_slot.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/task_trace.h"
#include "export/api_impl/core/instance/account_change_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"
#include "tools/text/text.h"

namespace pc::api_impl::account_changes {

using ChangeData = std::expected<std::string, errs::Error>;

class ChangeCall {
 public:
  ChangeCall(core::CorePtr core, std::string traceId, std::string tId, api_intf::RltCallbackPtr cb);

  const core::CorePtr& core() const { return core_; }
  // The calling instance's (node, account), the owner every slot operation checks.
  TaskOwner owner() const;
  // An authenticated POST whose operation identifier is the trace id (a fresh one when it is empty).
  ChangeData post(std::string_view path, const nlohmann::json& body) const;

  void fail(const errs::Error& err) const { signin::answerError(tId_, cb_, err); }
  void answer(const std::string& text) const { signin::answerText(tId_, cb_, text); }

 private:
  core::CorePtr core_;
  std::string traceId_;
  std::string tId_;
  api_intf::RltCallbackPtr cb_;
};

// The guard (50103 without an instance, 50102 without an active sign-in), then `work` on a worker
// task of its own.
void goChangeCall(core::Core& c, std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                  std::function<void(const core::CorePtr&)> work);

// The guard, then the record (a text that does not decode into it fails as the decoder says,
// 50999), the task id when `requireTaskId` (50110 when blank), and the trace rule (50140 when the
// tId names another task), before `work` runs with the call and the record.
template <class Param>
void goTaskCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                const api_intf::RltCallbackPtr& cb, bool requireTaskId,
                std::function<void(const ChangeCall&, Param&)> work) {
  goChangeCall(c, name, tId, cb, [params, tId, cb, requireTaskId, work = std::move(work)](const core::CorePtr& core) {
    auto p = export_api_impl_params::parseJSONParam<Param>(params);
    if (!p) return signin::answerError(tId, cb, p.error());
    if (requireTaskId && text::IsBlank(p->taskId)) return signin::answerError(tId, cb, errcode::NewArgs());
    const signin::TraceIdResult trace = signin::resolveTaskTraceId(params, tId);
    if (trace.err) return signin::answerError(tId, cb, trace.err);
    work(ChangeCall(core, trace.traceId, tId, cb), *p);
  });
}

// The installed body of one task call.
template <class Param>
core::AccountChangeCalls::Body taskCall(std::string_view name, bool requireTaskId,
                                        void (*work)(const ChangeCall&, Param&)) {
  return [name = std::string(name), requireTaskId, work](core::Core& c, const std::string& params,
                                                         const std::string& tId, api_intf::RltCallbackPtr cb) {
    goTaskCall<Param>(c, name, params, tId, cb, requireTaskId, work);
  };
}

// The single-call forms that exist only as exports: the guard, then 50101 "not implemented"
// without reading the parameters.
core::AccountChangeCalls::Body notImplementedCall(std::string_view name);

// Step 7 of every flow: the answer data as an object. Empty data gives {"resultData":[],"hasMore":
// false}; "null" gives null (no object); anything else that is no object fails with 50999.
std::expected<nlohmann::json, errs::Error> changeAnswerObject(std::string_view data);
// The trimmed "sessionId" when it is a text, else "".
std::string extractSessionIdFromMap(const nlohmann::json& object);
// The JSON text of a copy of `object` without `dropped`; "{}" for no object.
std::string marshalWithout(const nlohmann::json& object, std::initializer_list<std::string_view> dropped);

}  // namespace pc::api_impl::account_changes
