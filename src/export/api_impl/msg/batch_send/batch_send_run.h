// One run of a batch-send task: a copy of the task's message to every target that has not yet had
// one, one after the other through the ordinary send road, with the task saved and its progress
// reported at the start, after every target with a space, and at the end.
#pragma once

#include <string>
#include <string_view>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::batch_send {

// 50140 without core, instance or message. Runs of one task id are serialised; a run that had to
// wait for another goes on from the task as stored. A target whose copy was handed over before keeps
// its mark and gets no second copy. The answer is the last error met, or none.
errs::Error runBatchSendTask(core::Core* c, std::string_view tId, vymodel::BatchSendTask& task);

// "OnBatchSendProgressUpdated" with the task's status, its targets' space (batchSendConvsSpaceId)
// and its progress text (batchSendProgressText), which the run keeps; nothing for a blank space.
void notifyBatchSendProgress(core::CoreInstance* inst, std::string_view tId, const vymodel::BatchSendTask& task,
                             std::string_view space, std::string progressText);

// What a copy's send road recorded in its elements (uploaded object ids, media-store paths) becomes
// the task message's, so the next copy starts from it and the next save keeps it. Only elements the
// task message has are taken: a copy whose text the road turned into a file leaves the task's text.
void adoptElementRecords(vymodel::Message& taskMsg, const vymodel::Message& sent);

}  // namespace pc::api_impl::batch_send
