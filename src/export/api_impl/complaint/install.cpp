#include "export/api_impl/complaint/install.h"

#include "export/api_impl/complaint/complaint_ops.h"
#include "export/api_impl/core/complaint_calls.h"

namespace pc::api_impl::complaint {

void Install() {
  core::ComplaintCalls calls;
  calls.complaintSubmit = &ComplaintSubmit;
  calls.complaintList = &ComplaintList;
  calls.complaintGet = &ComplaintGet;
  calls.complaintRevoke = &ComplaintRevoke;
  calls.objectUploadLocal = &ObjectUploadLocal;
  core::SetComplaintCalls(std::move(calls));
}

}  // namespace pc::api_impl::complaint
