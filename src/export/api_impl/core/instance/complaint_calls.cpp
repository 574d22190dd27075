/*
 * Connects the complaint operations and the local object upload of Core to one installed set of
 * bodies, with DefaultCore answering for each body that is empty.
 */
#include "export/api_impl/core/instance/complaint_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// The new set takes the place of the old one as a whole; nothing is merged, so all five bodies
// have to arrive in the same call.
void SetComplaintCalls(ComplaintCalls calls) { InstalledCalls<ComplaintCalls>::Set(std::move(calls)); }

#define PC_COMPLAINT_CALL(Name, member)                                                                  \
  void Core::Name(const std::string& params, const std::string& operationId,                             \
                  api_intf::RltCallbackPtr callback) {                                                   \
    if (auto fn = InstalledCalls<ComplaintCalls>::Get().member) return fn(*this, params, operationId, callback); \
    DefaultCore::Name(params, operationId, std::move(callback));                                         \
  }

PC_COMPLAINT_CALL(ComplaintSubmit, complaintSubmit)
PC_COMPLAINT_CALL(ComplaintList, complaintList)
PC_COMPLAINT_CALL(ComplaintGet, complaintGet)
PC_COMPLAINT_CALL(ComplaintRevoke, complaintRevoke)
PC_COMPLAINT_CALL(ObjectUploadLocal, objectUploadLocal)

#undef PC_COMPLAINT_CALL

}  // namespace pc::api_impl::core
