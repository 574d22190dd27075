/*
 * Takes a received message from delivery to a queued translation. The delivering thread claims the
 * in-flight key, makes the decision and packs what the run needs into a job. A queue task later
 * binds the job's space and runs the translation. The key travels with the job, so the message
 * stays claimed while it waits as well as while it runs.
 */
#include "export/api_impl/msg/recv_translate/recv_entry.h"

#include <memory>
#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/msg/recv_translate/ordered_cap_queue.h"
#include "export/api_impl/msg/recv_translate/recv_decision.h"
#include "export/api_impl/msg/recv_translate/recv_inflight.h"
#include "export/api_impl/msg/recv_translate/recv_run.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::msg_recv_translate {
namespace {

// Never destroyed: translations may still run while the process exits.
OrderedCapQueue& recvQueue() {
  static auto* q = new OrderedCapQueue(kMaxRecvTranslationsAtOnce,
                                       [](std::function<void()> task) { return executor::Go(std::move(task)); });
  return *q;
}

// What a waiting translation carries: the in-flight entry ends when the job is done or dropped.
struct RecvJob {
  // Owning the instance keeps it alive while the job waits in the queue.
  core::CoreInstancePtr inst;
  vymodel::Message msg;
  std::string opId;
  std::string space;  // the delivering task's space, bound again for the run
  RecvTranslateEntry entry;
};

void runJob(RecvJob& job) {
  // Declared outside the `if` so that the binding lasts until the run returns.
  std::optional<ccontext::NotifySpaceBinding> binding;
  if (!job.space.empty()) binding.emplace(job.space);
  const core::Core view(job.inst);
  runRecvTranslateAndNotify(&view, job.inst.get(), job.opId, &job.msg);
}

}  // namespace

void handleRecvedMsgIfNeedTr(core::CoreInstance& inst, const vymodel::Message& message) {
  const std::string opId = message.msgId.empty() ? std::string("recv-tr") : message.msgId;
  const std::string user = inst.loginUserID();
  if (!tryBeginRecvTranslate(user, message.msgId)) {
    inst.LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=doing msgId=%s", message.msgId);
    return;
  }
  // A refusal on the next line frees the key on return. Otherwise the entry moves into the job,
  // and this emptied one ends nothing.
  RecvTranslateEntry entry(user, message.msgId);
  if (!shouldAutoRecvTranslate(&inst, &message, opId)) return;
  // std::function needs a copyable callable, but the entry can only be moved, so the lambda holds
  // the job through a shared pointer.
  auto job = std::make_shared<RecvJob>(
      RecvJob{inst.shared_from_this(), message, opId, ccontext::NotifySpaceOfG(), std::move(entry)});
  // Logged before the push, because Push may run the job on this very thread when no task can be
  // started.
  inst.LogI(opId, kRecvModule, "msg-tr- scene=recv queued convId=%s msgId=%s", message.convId, message.msgId);
  recvQueue().Push([job] { runJob(*job); });
}

uint64_t queuedRecvTranslations() { return recvQueue().queued(); }

}  // namespace pc::api_impl::msg_recv_translate
