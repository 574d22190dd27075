// The complaint calls and the local object upload are built in an area above this package (they
// need the guards, the platform session and the object upload); that area installs its bodies here
// when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct ComplaintCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Body complaintSubmit;
  Body complaintList;
  Body complaintGet;
  Body complaintRevoke;
  Body objectUploadLocal;
};
void SetComplaintCalls(ComplaintCalls calls);

}  // namespace pc::api_impl::core
