// Tasks of batch sends. Their space always comes from the arguments, never from the context: a
// task keeps running for the space it was started in while the user moves between spaces.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using Task = LocalBatchSendTask;
using sqlite::Where;

}  // namespace

// Task ids are trimmed here and on every lookup, so a padded id names the same task everywhere.
Error DataBase::SaveBatchSendTask(Ctx, const LocalBatchSendTask& task) {
  Task row = task;
  row.TaskId = TrimSpace(row.TaskId);
  if (row.TaskId.empty()) return nullptr;
  row.SpaceId = TrimSpace(row.SpaceId);
  if (row.SpaceId.empty()) return errs::ErrArgs()->WrapMsg("SaveBatchSendTask: space missing");
  if (!conn_) return errs::WrapMsg(NotOpen(), "SaveBatchSendTask failed");
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  return errs::WrapMsg(sqlite::Save(*w, Task::Meta(), Task::TableName(), row), "SaveBatchSendTask failed");
}

Result<std::vector<LocalBatchSendTask>> DataBase::ListBatchSendTasks(Ctx, const std::string& spaceId,
                                                                     const std::string& nodeId) {
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return std::unexpected(errs::ErrArgs()->WrapMsg("ListBatchSendTasks: space missing"));
  if (!conn_) return std::unexpected(errs::WrapMsg(NotOpen(), "ListBatchSendTasks failed"));
  auto where = Where().And("space_id = ?", {space});
  if (const std::string node = TrimSpace(nodeId); !node.empty()) where.And("node_id = ?", {node});
  std::shared_lock lock(mRWMutex_);
  auto r = conn_->Reader();
  auto rows = sqlite::Find(*r, Task::Meta(), Task::TableName(), where, sqlite::Page{"create_time DESC"});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "ListBatchSendTasks failed"));
  return rows;
}

Result<LocalBatchSendTask> DataBase::GetBatchSendTask(Ctx, const std::string& taskId) {
  const std::string id = TrimSpace(taskId);
  if (id.empty()) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  if (!conn_) return std::unexpected(errs::Wrap(NotOpen()));
  std::shared_lock lock(mRWMutex_);
  auto r = conn_->Reader();
  auto row = sqlite::First(*r, Task::Meta(), Task::TableName(), Where().And("task_id = ?", {id}));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

Error DataBase::DeleteBatchSendTask(Ctx, const std::string& taskId) {
  const std::string id = TrimSpace(taskId);
  if (id.empty()) return nullptr;
  if (!conn_) return errs::WrapMsg(NotOpen(), "DeleteBatchSendTask failed");
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  auto n = sqlite::Delete(*w, Task::TableName(), Where().And("task_id = ?", {id}));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteBatchSendTask failed");
}

}  // namespace pc::db
