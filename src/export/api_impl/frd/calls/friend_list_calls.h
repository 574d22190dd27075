// The host's windows on the friend memory: FrdListPageLoad answers a window (and starts the first
// page when the memory is not ready), FrdListPageAction "scroll_older" shows more after the host's
// last friend. Pull failures never reach these answers; they come as events or log lines.
#pragma once

#include <cstdint>
#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::friends {

struct friendListPageLoadParam {
  std::string nodeId;  // not used: the instance's selected node answers
  int32_t offset = 0;
  int32_t limit = 0;
  PC_JSONX_FIELDS(friendListPageLoadParam, PC_JX(nodeId), PC_JX(offset), PC_JX(limit))
};

struct friendListPageActionParam {
  std::string nodeId;  // not used
  std::string actionType;
  std::string accountId;  // the last friend the host shows
  PC_JSONX_FIELDS(friendListPageActionParam, PC_JX(nodeId), PC_JX(actionType), PC_JX(accountId))
};

void FrdListPageLoad(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void FrdListPageAction(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::friends
