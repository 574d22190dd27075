/*
 * Plugs this area's functions into the media seams of the send road: the multi-part plan, the
 * one-part plan and the upload flow itself.
 */
#include "export/api_impl/media/chunk_upload/install.h"

#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"

namespace pc::api_impl::file_chunk_upload {

// The request's singlePart flag is passed on as skipPublicURL, so a one-part upload comes back
// with an empty address and saves the lookup.
void Install() {
  using Plan = std::function<std::expected<ObjectPartPlan, errs::Error>(const std::string&, int64_t)>;
  msg_upload::installMediaSeam(&msg_upload::MediaSeams::objectPartPlan, Plan(&buildObjectPartPlan));
  msg_upload::installMediaSeam(&msg_upload::MediaSeams::singlePartPlan, Plan(&buildSingleObjectPartPlan));
  // One-part uploads of the send road are thumbnails and covers, whose address nobody reads.
  msg_upload::installMediaSeam(
      &msg_upload::MediaSeams::uploadViaObjectFlow,
      std::function<std::expected<ObjectUploadResult, errs::Error>(const ObjectUploadRequest&)>(
          [](const ObjectUploadRequest& req) { return uploadViaObjectFlow(req, req.singlePart); }));
}

}  // namespace pc::api_impl::file_chunk_upload
