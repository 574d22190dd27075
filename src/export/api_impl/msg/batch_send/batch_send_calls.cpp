/*
 * Answers the host's batch-send calls. Every public entry goes through runOnTask, which guards the
 * call, takes a strong reference to the core and starts a task; there a body decodes its JSON
 * parameters, does the work and returns text or an error, and runOnTask alone passes that to the
 * callback. The bodies therefore never touch the callback. Install puts the entries into the
 * core's call table.
 */
#include "export/api_impl/msg/batch_send/batch_send_calls.h"

#include <expected>
#include <variant>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/batch_send_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/startup/ids.h"
#include "export/api_impl/msg/batch_send/batch_send_display.h"
#include "export/api_impl/msg/batch_send/batch_send_run.h"
#include "export/api_impl/msg/batch_send/batch_send_store.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/unknown_reason.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::batch_send {
namespace {

// The node id is accepted but not used: the task id alone finds the task.
struct ConvListParam {
  std::string nodeId;
  std::string taskId;
  PC_JSONX_FIELDS(ConvListParam, PC_JX(nodeId), PC_JX(taskId))
};
struct TaskListParam {
  std::string nodeId;
  std::string spaceId;
  PC_JSONX_FIELDS(TaskListParam, PC_JX(nodeId), PC_JX(spaceId))
};
struct TaskIdParam {
  std::string taskId;
  PC_JSONX_FIELDS(TaskIdParam, PC_JX(taskId))
};

// What a call answers: JSON text as it stands, or an error.
using Answer = std::expected<std::string, errs::Error>;

std::string okText() { return R"({"ok":true})"; }

// An empty list is written out by hand, so the host gets "[]" whatever the writer would make of an
// empty vector.
template <class T>
std::string listText(const std::vector<T>& list) {
  return list.empty() ? std::string("[]") : jsonx::Write(list);
}

// Guard, a held core, then `work` on a task of its own with the call's space bound when named.
template <class Work>
void runOnTask(core::Core& c, const char* name, const std::string& params, const std::string& tId,
               const api_intf::RltCallbackPtr& cb, Work work) {
  // A refused guard ends the call here, before any task is started.
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // `c` is only a reference and the task may outlive the caller, so the task captures this strong
  // reference. The lock yields null when no shared pointer owns the core any more, and that is
  // answered as not ready.
  core::CorePtr core = c.weak_from_this().lock();
  if (!core || !core->Inst()) {
    return api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  }
  guard::goWithBoundSpace([core, name, params, tId, cb, work = std::move(work)] {
    // Kept in a local until the task ends, so what bindCallSpace returns stays alive through both
    // the work and the answer.
    const auto space = guard::bindCallSpace(params);
    const Answer answer = work(*core, *core->Inst());
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

// Turns a decoding failure into the parameter error that carries the call's name, so each body
// only has to pass the error on.
template <class Param>
std::expected<Param, errs::Error> decodeParams(const char* name, const std::string& params) {
  auto decoded = export_api_impl_params::parseJSONParam<Param>(params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure(name, decoded.error()));
  return std::move(*decoded);
}

// Builds a new task and runs it before answering, so the host gets the id only when the run
// reports no error. The targets and the message are decoded in a second step, each with its own
// error.
Answer batchSend(core::Core& c, const std::string& params, const std::string& tId) {
  auto p = decodeParams<vymodel::BatchSendParam>("MsgBatchSend", params);
  if (!p) return std::unexpected(p.error());
  Targets convs;
  if (auto err = jsonx::Read(p->conv, convs)) return std::unexpected(err);
  vymodel::Message msg;
  if (auto err = jsonx::Read(p->msg, msg)) return std::unexpected(err);
  // Every target is checked before the task is built, so one refused space stops the whole batch
  // and nothing is sent to the others. Null entries are skipped here but stay in the list.
  for (const auto& conv : convs) {
    if (!conv) continue;
    if (auto space = guard::requireCallerSpaceId(conv->spaceId); !space) return std::unexpected(space.error());
  }
  vymodel::BatchSendTask task;
  task.spaceId = batchSendConvsSpaceId(convs);
  if (task.spaceId.empty()) return std::unexpected(errcode::NewArgs());
  task.taskId = startup::newCompatMsgID();
  // The message's own node id is an input here and is overwritten on the next line, so that task
  // and message name the same node. The targets are read here too, and so are moved into the task
  // only afterwards.
  task.nodeId = resolveBatchSendNodeId(&c, msg.nodeId, convs);
  msg.nodeId = task.nodeId;
  task.conv = std::move(convs);
  task.msg = std::move(msg);
  task.status = kTaskSending;
  task.createTime = timeutil::GetAdjustedNowUnixMilli();
  if (auto err = runBatchSendTask(&c, tId, task)) return std::unexpected(api_model::withUnknownReason(err));
  return task.taskId;
}

Answer batchSendConvList(core::CoreInstance& inst, const std::string& params, const std::string& tId) {
  auto p = decodeParams<ConvListParam>("MsgBatchSendConvList", params);
  if (!p) return std::unexpected(p.error());
  const auto task = getBatchSendTask(&inst, tId, text::Trimmed(p->taskId));
  // An unknown task is an empty list for the host, not an error.
  if (!task) return std::string("[]");
  return listText(enrichBatchSendConvList(inst, tId, *task));
}

Answer batchSendTaskList(core::CoreInstance& inst, const std::string& params, const std::string& tId) {
  auto p = decodeParams<TaskListParam>("MsgBatchSendTaskList", params);
  if (!p) return std::unexpected(p.error());
  auto space = guard::requireCallerSpaceId(p->spaceId);
  if (!space) return std::unexpected(space.error());
  std::string node = text::Trimmed(p->nodeId);
  // A blank node id means the node currently selected. The checked space, not the raw parameter,
  // is used for both the listing and the filter after it.
  if (node.empty()) node = inst.selectNodeId();
  auto tasks = filterBatchSendTasksBySpace(listBatchSendTasks(&inst, tId, *space, node), *space);
  enrichBatchSendTaskList(inst, tId, tasks);
  inst.LogD(tId, "batch_send", "MsgBatchSendTaskList nodeId=%s count=%d", node, tasks.size());
  return listText(tasks);
}

Answer deleteTask(core::CoreInstance& inst, const std::string& params, const std::string& tId) {
  auto p = decodeParams<TaskIdParam>("MsgDeleteBatchSendTask", params);
  if (!p) return std::unexpected(p.error());
  const std::string taskId = text::Trimmed(p->taskId);
  // A blank id is answered as a task that is gone, without asking the store.
  if (taskId.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
  if (auto err = deleteBatchSendTask(&inst, tId, taskId)) return std::unexpected(err);
  return okText();
}

Answer continueTask(core::Core& c, const std::string& params, const std::string& tId) {
  auto p = decodeParams<TaskIdParam>("MsgContinueBatchSend", params);
  if (!p) return std::unexpected(p.error());
  auto task = getBatchSendTask(c.Inst().get(), tId, text::Trimmed(p->taskId));
  // A stored task without its message has nothing to send, so it counts as gone as well.
  if (!task || !task->msg) return std::unexpected(errcode::New(errcode::kTaskGone));
  // The stored task is run again under its old id; unlike in batchSend, the error goes back as it
  // is.
  if (auto err = runBatchSendTask(&c, tId, *task)) return std::unexpected(err);
  return okText();
}

}  // namespace

void MsgBatchSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The lambda copies the texts because it runs after this function may have returned. Its `core`
  // is the one held by the task, not the caller's reference.
  runOnTask(c, "MsgBatchSend", params, tId, cb,
            [params, tId](core::Core& core, core::CoreInstance&) { return batchSend(core, params, tId); });
}

void MsgBatchSendConvList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgBatchSendConvList", params, tId, cb, [params, tId](core::Core&, core::CoreInstance& inst) {
    return batchSendConvList(inst, params, tId);
  });
}

void MsgBatchSendTaskList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgBatchSendTaskList", params, tId, cb, [params, tId](core::Core&, core::CoreInstance& inst) {
    return batchSendTaskList(inst, params, tId);
  });
}

void MsgDeleteBatchSendTask(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgDeleteBatchSendTask", params, tId, cb,
            [params, tId](core::Core&, core::CoreInstance& inst) { return deleteTask(inst, params, tId); });
}

void MsgContinueBatchSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgContinueBatchSend", params, tId, cb,
            [params, tId](core::Core& core, core::CoreInstance&) { return continueTask(core, params, tId); });
}

void Install() {
  // The table is filled completely before it is handed over, so the core receives all the entries
  // in one step.
  core::BatchSendCalls calls;
  calls.msgBatchSend = &MsgBatchSend;
  calls.msgBatchSendConvList = &MsgBatchSendConvList;
  calls.msgBatchSendTaskList = &MsgBatchSendTaskList;
  calls.msgDeleteBatchSendTask = &MsgDeleteBatchSendTask;
  calls.msgContinueBatchSend = &MsgContinueBatchSend;
  core::SetBatchSendCalls(std::move(calls));
}

}  // namespace pc::api_impl::batch_send
