// Tasks of batch sends. Their space always comes from the arguments, never from the context: a
// task keeps running for the space it was started in while the user moves between spaces.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using Task = LocalBatchSendTask;
using sqlite::Where;

}  // namespace

// A task id is stored and looked up exactly as given, so every task is found by its own id; blanks
// only decide whether there is an id at all.
Error DataBase::SaveBatchSendTask(Ctx ctx, const LocalBatchSendTask& task) {
  Task row = task;
  if (TrimSpace(row.TaskId).empty()) return nullptr;
  row.SpaceId = TrimSpace(row.SpaceId);
  if (row.SpaceId.empty()) return errs::ErrArgs()->WrapMsg("SaveBatchSendTask: space missing");
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "SaveBatchSendTask failed");
  return errs::WrapMsg(sqlite::Save(*w, Task::Meta(), Task::TableName(), row), "SaveBatchSendTask failed");
}

Result<std::vector<LocalBatchSendTask>> DataBase::ListBatchSendTasks(Ctx ctx, const std::string& spaceId,
                                                                     const std::string& nodeId) {
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return std::unexpected(errs::ErrArgs()->WrapMsg("ListBatchSendTasks: space missing"));
  auto where = Where().And("space_id = ?", {space});
  if (const std::string node = TrimSpace(nodeId); !node.empty()) where.And("node_id = ?", {node});
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::WrapMsg(NotOpen(), "ListBatchSendTasks failed"));
  auto rows = sqlite::Find(*r, Task::Meta(), Task::TableName(), where, sqlite::Page{"create_time DESC"});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "ListBatchSendTasks failed"));
  return rows;
}

Result<LocalBatchSendTask> DataBase::GetBatchSendTask(Ctx ctx, const std::string& taskId) {
  if (TrimSpace(taskId).empty()) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::Wrap(NotOpen()));
  auto row = sqlite::First(*r, Task::Meta(), Task::TableName(), Where().And("task_id = ?", {taskId}));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

Error DataBase::DeleteBatchSendTask(Ctx ctx, const std::string& taskId) {
  if (TrimSpace(taskId).empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "DeleteBatchSendTask failed");
  auto n = sqlite::Delete(*w, Task::TableName(), Where().And("task_id = ?", {taskId}));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteBatchSendTask failed");
}

}  // namespace pc::db
