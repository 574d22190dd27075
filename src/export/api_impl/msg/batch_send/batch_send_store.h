// Batch-send tasks kept in the account's database, through the engine's task table. Writes log
// their failures and never stop a run; reads treat a failure as nothing stored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::batch_send {

// Writes the whole task (insert or replace by id). Fills a missing create time and node first, and
// the space with `space`, the targets' one space (batchSendConvsSpaceId) that the run keeps; a blank
// space stores nothing. `encode` gives the task's JSON text once those fields are filled.
void saveBatchSendTask(core::CoreInstance* inst, std::string_view tId, vymodel::BatchSendTask& task,
                       std::string_view space, const std::function<std::string()>& encode);
// None without instance, for a blank id, a failed read, no row or a row that does not decode.
std::optional<vymodel::BatchSendTask> getBatchSendTask(core::CoreInstance* inst, std::string_view tId,
                                                       std::string_view taskId);
// The tasks of a space (and of the node when not blank), newest first; rows that do not decode are
// skipped.
std::vector<vymodel::BatchSendTask> listBatchSendTasks(core::CoreInstance* inst, std::string_view tId,
                                                       std::string_view spaceId, std::string_view nodeId);
// The stored task with what its JSON lacks taken from the row; none for a row without a task.
std::optional<vymodel::BatchSendTask> decodeLocalBatchSendTask(const model_struct::LocalBatchSendTask* row);
// Deleting an id that is not stored is no error.
errs::Error deleteBatchSendTask(core::CoreInstance* inst, std::string_view tId, std::string_view taskId);

}  // namespace pc::api_impl::batch_send
