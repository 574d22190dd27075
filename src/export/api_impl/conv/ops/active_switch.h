// The host's open conversation: the switch itself, the newest server sequence learnt for the open
// conversation, and the read mark of a conversation that is entered or left.
#pragma once

#include <optional>
#include <string>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::conv_ops {

// "<node>/<space>/<type>/<id>"; a fixed marker for no conversation.
std::string convUniqueLog(const vymodel::ConvUniqueModel* key);
inline std::string convUniqueLog(const std::optional<vymodel::ConvUniqueModel>& key) {
  return convUniqueLog(key ? &*key : nullptr);
}

// Runs on the calling thread. Only the guard and the space check of the next conversation answer
// {"error": ...}; every later failure is logged and the switch completes with the empty text.
std::string ConvSetActiveSync(core::Core& c, const std::string& params, const std::string& tId);

// No key: the sequence is 0. Else the stored row's newest server sequence after the ensure step.
void refreshActiveMaxTSeq(core::Core& c, const std::string& tId, const std::optional<vymodel::ConvUniqueModel>& key);

// The local read position at once; the server is told on an engine task.
void markConversationReadSync(core::Core& c, const std::string& tId, const vymodel::ConvUniqueModel& key);

}  // namespace pc::api_impl::conv_ops
