// The three local search calls of the host: the global search box, the conversation picker's name
// filter and the search inside one conversation. Each answers from what the local store holds.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::msg_search {

void SearchLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void SearchLocalFrdAndGrpConv(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb);
void MsgSearchLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

// Makes the core answer the three calls with the bodies above. The library's wiring runs it at
// load; idempotent.
void Install();

}  // namespace pc::api_impl::msg_search
