/*
 * Sends a task's message to its targets in turn and keeps the stored task and the reported
 * progress in step with the marks. A run takes the lock of its task id, fills in missing marks,
 * then builds the ledger that its saves and reports draw on. Targets not yet handed over get a
 * fresh copy of the message, and what the send recorded in that copy flows back into the task
 * before the next one is made. A failed target is marked and the loop goes on.
 */
#include "export/api_impl/msg/batch_send/batch_send_run.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/msg/batch_send/batch_send_ledger.h"
#include "export/api_impl/msg/batch_send/batch_send_store.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "export/api_impl/msg/send/send_road.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::batch_send {
namespace {

// One lock per running task id of an instance. Entries go when no run holds them.
class TaskRunLocks {
 public:
  // Members are destroyed in reverse order, so the lock is released before the mutex it refers to
  // can be freed.
  struct Held {
    std::shared_ptr<std::mutex> mu;
    std::unique_lock<std::mutex> lock;
    bool waited = false;
  };

  Held Acquire(const core::CoreInstance& inst, const std::string& taskId) {
    Held held;
    {
      // Guards only the map. It is released before the wait below, so a long run of one task does
      // not block Acquire for other tasks.
      std::lock_guard guard(mu_);
      std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
      auto& slot = locks_[{&inst, taskId}];
      held.mu = slot.lock();
      if (!held.mu) {
        held.mu = std::make_shared<std::mutex>();
        slot = held.mu;
      }
    }
    // A failed try shows that another run holds the lock; the caller needs to know this because
    // its task may be out of date after the wait.
    held.lock = std::unique_lock(*held.mu, std::try_to_lock);
    if (!held.lock.owns_lock()) {
      held.waited = true;
      held.lock.lock();
    }
    return held;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<const core::CoreInstance*, std::string>, std::weak_ptr<std::mutex>> locks_;
};

TaskRunLocks& runLocks() {
  static auto* locks = new TaskRunLocks();  // outlives every run, even one ending at exit
  return *locks;
}

template <class Elem>
void adopt(std::optional<Elem>& into, const std::optional<Elem>& from) {
  if (into && from) into = from;
}

// The save comes first because it may fill in the node id that the report then reads. TaskText
// runs only when the save calls it, so the text includes the filled fields.
void saveAndReport(core::CoreInstance* inst, std::string_view tId, vymodel::BatchSendTask& task,
                   const RunLedger& ledger) {
  saveBatchSendTask(inst, tId, task, ledger.Space(), [&ledger] { return ledger.TaskText(); });
  notifyBatchSendProgress(inst, tId, task, ledger.Space(), ledger.ProgressText());
}

}  // namespace

void adoptElementRecords(vymodel::Message& taskMsg, const vymodel::Message& sent) {
  adopt(taskMsg.textElem, sent.textElem);
  adopt(taskMsg.tipsElem, sent.tipsElem);
  adopt(taskMsg.noticeElem, sent.noticeElem);
  adopt(taskMsg.customElem, sent.customElem);
  adopt(taskMsg.fileElem, sent.fileElem);
  adopt(taskMsg.folderElem, sent.folderElem);
  adopt(taskMsg.imageElem, sent.imageElem);
  adopt(taskMsg.soundElem, sent.soundElem);
  adopt(taskMsg.videoElem, sent.videoElem);
  adopt(taskMsg.locationElem, sent.locationElem);
  adopt(taskMsg.refElem, sent.refElem);
}

void notifyBatchSendProgress(core::CoreInstance* inst, std::string_view tId, const vymodel::BatchSendTask& task,
                             std::string_view space, std::string progressText) {
  if (!inst) return;
  if (space.empty()) {
    inst->LogW(tId, "batch_send", "batch send progress skip taskId=%s reason=space_missing_or_mixed", task.taskId);
    return;
  }
  const nlohmann::ordered_json body{{"taskId", task.taskId},
                                    {"nodeId", text::Trimmed(task.nodeId)},
                                    {"spaceId", space},
                                    {"status", task.status},
                                    {"statusText", batchSendStatusText(task.status)},
                                    {"progressText", std::move(progressText)}};
  std::string payload;
  try {
    payload = body.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // a text that is not UTF-8 has no JSON form: no event rather than a wrong one
  }
  listener::emitListener(inst->shared_from_this(), "OnBatchSendProgressUpdated", payload,
                         [payload](const listener::ListenerPtr& l) {
                           if (l) l->OnBatchSendProgressUpdated(payload, "");
                         });
}

errs::Error runBatchSendTask(core::Core* c, std::string_view tId, vymodel::BatchSendTask& task) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst || !task.msg) return errcode::New(errcode::kTaskGone);
  // Held until return, so a waiting run reloads the task only after the final save here.
  auto held = runLocks().Acquire(*inst, task.taskId);
  if (held.waited) {
    // The run before this one changed the stored marks: go on from them, not from what this
    // caller read before it waited.
    if (auto stored = getBatchSendTask(inst, tId, task.taskId); stored && stored->msg) task = std::move(*stored);
  }
  for (const auto& conv : task.conv) {
    // try_emplace leaves the marks of an earlier run alone and makes the missing ones pending, so
    // each non-null target has the mark the ledger requires.
    if (conv) task.progress.try_emplace(batchConvProgressKey(conv), kMarkPending);
  }
  task.status = kTaskSending;
  // Built only now because it points into the task's mark map: replacing the task after this would
  // leave those pointers dangling.
  RunLedger ledger(task);
  saveAndReport(inst, tId, task, ledger);

  errs::Error last;
  for (size_t i = 0; i < task.conv.size(); ++i) {
    const auto& conv = task.conv[i];
    if (!conv) continue;
    // Failed and pending targets are tried again. With targets A, B, A, handing over the first A
    // marks both entries of its key, so progress goes from 0/3 to 2/3 and the last entry is
    // skipped here.
    if (ledger.Mark(i) == kMarkHandedOver) continue;
    const std::string space = text::Trimmed(conv->spaceId);
    if (space.empty()) {
      ledger.SetMark(i, kMarkFailed);
      // There is no save on this path; the new mark goes out with the next save, at the latest the
      // one after the loop.
      last = errcode::NewArgs();
      continue;
    }
    auto copy = std::make_shared<vymodel::Message>(*task.msg);
    copy->msgId.clear();  // the send road gives the copy an id of its own, and knows it is new
    copy->nodeId = text::Trimmed(conv->nodeId);
    copy->spaceId = space;
    copy->convType = conv->convType;
    copy->convId = conv->convId;
    errs::Error err;
    {
      ccontext::NotifySpaceBinding bound(space);
      err = msg_send::sendVYMessage(c, tId, copy);
    }
    // Comes before the error check, so what a failed send recorded, such as an uploaded object id,
    // is kept for the next copy too.
    adoptElementRecords(*task.msg, *copy);
    if (err) {
      engine_runtime::logOmbrixError(inst, tId, "MsgBatchSend", err);
      ledger.SetMark(i, kMarkFailed);
      last = err;
    } else {
      ledger.SetMark(i, kMarkHandedOver);
    }
    task.status = kTaskSending;
    saveAndReport(inst, tId, task, ledger);
  }
  // One failure in this run is enough. If the second of three different targets fails, the task
  // ends as kTaskFailed with progress 2/3, and that target's error is returned.
  task.status = last ? kTaskFailed : kTaskSent;
  saveAndReport(inst, tId, task, ledger);
  return last;
}

}  // namespace pc::api_impl::batch_send
