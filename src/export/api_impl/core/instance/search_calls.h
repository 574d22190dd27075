// The local search calls of the call interface are built in the search area, which needs the
// engine, the list items and the message mapping and so sits above this package; it installs its
// bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct SearchCalls {
  using Async = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Async searchLocal;
  Async searchLocalFrdAndGrpConv;
  Async msgSearchLocal;
};
void SetSearchCalls(SearchCalls calls);

}  // namespace pc::api_impl::core
