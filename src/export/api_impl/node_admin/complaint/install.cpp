/*
 * Fills the core's table of complaint calls with this area's functions and hands it over with one
 * SetComplaintCalls, so later calls through that table reach these bodies.
 */
#include "export/api_impl/node_admin/complaint/install.h"

#include "export/api_impl/core/instance/complaint_calls.h"
#include "export/api_impl/node_admin/complaint/complaint_ops.h"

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
