/*
 * Turns tasks into rows of the account's database and back. Calls go through the instance's
 * conversation object; when it is missing, a save logs the error, a read finds nothing and a
 * delete returns the error. A row holds the whole task as JSON, with the id, space, node and
 * create time repeated in columns. Both readers pass rows through decodeLocalBatchSendTask, which
 * uses the last three columns to fill gaps in the JSON.
 */
#include "export/api_impl/msg/batch_send/batch_send_store.h"

#include <chrono>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::batch_send {
namespace {

int64_t localNowUnixMilli() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The filled fields are written into the caller's task, not just the row. A create time set by a
// run's first save is therefore no longer 0 at the second, and stays the same.
void saveBatchSendTask(core::CoreInstance* inst, std::string_view tId, vymodel::BatchSendTask& task,
                       std::string_view space, const std::function<std::string()>& encode) {
  if (!inst || text::IsBlank(task.taskId)) return;
  if (task.createTime == 0) task.createTime = localNowUnixMilli();
  // With no core and no given node, only the targets are asked; if none names a node, the field
  // stays empty and the save still goes on.
  if (text::IsBlank(task.nodeId)) task.nodeId = resolveBatchSendNodeId(nullptr, "", task.conv);
  task.spaceId = std::string(space);
  if (task.spaceId.empty()) {
    inst->LogW(tId, "batch_send", "saveBatchSendTask skipped: space missing taskId=%s", task.taskId);
    return;
  }
  model_struct::LocalBatchSendTask row;
  row.TaskId = task.taskId;
  row.SpaceId = task.spaceId;
  row.NodeId = text::Trimmed(task.nodeId);
  row.TaskData = encode();
  row.CreateTime = task.createTime;
  auto conv = engine_runtime::conversationOf(*inst);
  // Failures end in the log below because the caller gets no result: a run keeps sending even when
  // its progress cannot be stored.
  errs::Error err = conv ? conv->SaveBatchSendTask(guard::instCtx(inst, tId), row)
                         : errs::Error(errcode::New(errcode::kNotLoggedIn));
  if (err) {
    inst->LogW(tId, "batch_send", "saveBatchSendTask failed taskId=%s nodeId=%s err=%v", task.taskId, row.NodeId,
               err);
  }
}

std::optional<vymodel::BatchSendTask> decodeLocalBatchSendTask(const model_struct::LocalBatchSendTask* row) {
  if (!row || text::IsBlank(row->TaskData)) return std::nullopt;
  vymodel::BatchSendTask task;
  // Read answers with an error, so a true result means the text did not decode. A task without an
  // id is refused as well.
  if (jsonx::Read(row->TaskData, task) || task.taskId.empty()) return std::nullopt;
  if (text::IsBlank(task.nodeId)) task.nodeId = text::Trimmed(row->NodeId);
  // A create time of 0 counts as missing: JSON with 0 and a row with 5000 give 5000, while JSON
  // with 4000 keeps its own value.
  if (task.createTime == 0) task.createTime = row->CreateTime;
  if (task.spaceId.empty()) task.spaceId = row->SpaceId;
  return task;
}

std::optional<vymodel::BatchSendTask> getBatchSendTask(core::CoreInstance* inst, std::string_view tId,
                                                       std::string_view taskId) {
  if (!inst || text::IsBlank(taskId)) return std::nullopt;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return std::nullopt;
  auto row = conv->GetBatchSendTask(guard::instCtx(inst, tId), std::string(taskId));
  if (!row) return std::nullopt;
  return decodeLocalBatchSendTask(&*row);
}

std::vector<vymodel::BatchSendTask> listBatchSendTasks(core::CoreInstance* inst, std::string_view tId,
                                                       std::string_view spaceId, std::string_view nodeId) {
  std::vector<vymodel::BatchSendTask> out;
  if (!inst) return out;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return out;
  auto rows = conv->ListBatchSendTasks(guard::instCtx(inst, tId), std::string(spaceId), text::Trimmed(nodeId));
  // A failed read gives the same empty list as a space without tasks; callers cannot tell them
  // apart.
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (auto task = decodeLocalBatchSendTask(&row)) out.push_back(std::move(*task));
  }
  return out;
}

errs::Error deleteBatchSendTask(core::CoreInstance* inst, std::string_view tId, std::string_view taskId) {
  // Having no instance or no id counts as success, unlike the missing conversation below.
  if (!inst || text::IsBlank(taskId)) return nullptr;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return errcode::New(errcode::kNotLoggedIn);
  return conv->DeleteBatchSendTask(guard::instCtx(inst, tId), std::string(taskId));
}

}  // namespace pc::api_impl::batch_send
