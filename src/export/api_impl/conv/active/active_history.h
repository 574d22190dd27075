// The open conversation follows the server: when a conversation report shows its server sequence
// moved past what is stored, the newest history page is pulled and the conversation marked read.
#pragma once

#include <cstdint>
#include <string>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_active {

// Operation id of the catch-up's engine calls.
inline constexpr const char* kActiveLastSeqOperation = "active-lastseq";
// Messages of the page pulled.
inline constexpr int kActiveCatchUpPage = 20;

// From the engine's conversation report (a JSON list of local rows): when the first row of the open
// conversation carries a server sequence other than the one last seen, that sequence is recorded
// and the catch-up starts on a task that keeps the caller's space binding. Nothing without an open
// conversation, for a report that is not a list of rows, or one without the open conversation.
void maybeSyncActiveConvHistory(core::CoreInstance& inst, const std::string& conversationsJSON);

// When the stored messages end below the server sequence: the newest page of 20 is pulled, the
// preview of a special conversation rebuilt, and the whole conversation marked read. Failures are
// logged. Nothing without a signed-in engine.
void syncActiveConvIfWatermarkAhead(core::CoreInstance& inst, const vymodel::ConvUniqueModel& key, int64_t serverSeq);

}  // namespace pc::api_impl::conv_active
