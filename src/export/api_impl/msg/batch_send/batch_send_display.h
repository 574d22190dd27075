// How batch-send tasks and their targets are shown to the host: each target's name, avatar and
// whether it can still receive, and each task's status, progress, creation time and description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::batch_send {

// The stored row of the target in its own space; none when there is none or it cannot be read.
std::optional<model_struct::LocalConversation> lookupLocalConvByBatchUnique(core::CoreInstance& inst,
                                                                            std::string_view tId,
                                                                            const vymodel::BatchConvUniqueModel& conv);
// One target as listed: without a row "Unknown session"; without a row, or with one that waits for
// deletion or for its group's disbanding, "valid" 1 with "Invalid".
vymodel::BatchSendConvItem genBatchSendConvItem(core::CoreInstance& inst, std::string_view tId,
                                                const vymodel::BatchConvUniqueModel& conv,
                                                const model_struct::LocalConversation* row);
// The items of the targets with a conversation id, in the task's order.
std::vector<vymodel::BatchSendConvItem> enrichBatchSendConvList(core::CoreInstance& inst, std::string_view tId,
                                                                const vymodel::BatchSendTask& task);

// The name of the first target with a conversation id, and how many targets have one.
std::pair<std::string, size_t> batchSendFirstConvName(core::CoreInstance& inst, std::string_view tId,
                                                       const vymodel::BatchSendTask& task);
// "statusText", "progressText", "createFormatTime", "firstConvName" and "convDescText".
void enrichBatchSendTaskDisplay(core::CoreInstance& inst, std::string_view tId, vymodel::BatchSendTask& task);
void enrichBatchSendTaskList(core::CoreInstance& inst, std::string_view tId, std::vector<vymodel::BatchSendTask>& tasks);

}  // namespace pc::api_impl::batch_send
