/*
 * Connects this directory's functions to the MediaSeams table, through which other code can call
 * them without including these headers. The entries are independent of each other, and the
 * functions are stored, not called, at install time.
 */
#include "export/api_impl/msg/elem_download/install.h"

#include "export/api_impl/msg/elem_download/downloaded_paths.h"
#include "export/api_impl/msg/elem_download/elem_download.h"
#include "export/api_impl/msg/elem_download/elem_refs.h"
#include "export/api_impl/msg/elem_download/trusted_path.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/msg/upload/media_seams.h"

namespace pc::api_impl::msg_elem_download {

void Install() {
  using msg_upload::MediaSeams;
  // The one entry that needs an adapter, since the seam passes a single request while the function
  // takes core, id and options apart.
  msg_upload::installMediaSeam(
      &MediaSeams::runMessageElemDownload,
      std::function<std::expected<std::string, errs::Error>(const msg_upload::ElementDownloadRequest&)>(
          [](const msg_upload::ElementDownloadRequest& req) -> std::expected<std::string, errs::Error> {
            // The core is checked before it is dereferenced for the call below.
            if (!req.core) return std::unexpected(errcode::New(errcode::kCoreNotReady));
            // The request is const, so its options are copied and the task can move from and
            // change its own set.
            return runMessageElemDownload(*req.core, req.tId, req.opt);
          }));
  msg_upload::installMediaSeam(&MediaSeams::resolveMediaObjectID,
                               std::function<std::string(const vymodel::Message&, int32_t)>(&resolveMediaObjectID));
  msg_upload::installMediaSeam(
      &MediaSeams::resolveMediaObjectRef,
      std::function<std::pair<std::string, std::string>(const vymodel::Message&, int32_t)>(&resolveMediaObjectRef));
  msg_upload::installMediaSeam(
      &MediaSeams::localMediaPathTrusted,
      std::function<bool(core::CoreInstance*, const std::string&, const vymodel::Message&, const std::string&)>(
          &localMediaPathTrusted));
  msg_upload::installMediaSeam(
      &MediaSeams::persistImportedMediaPaths,
      std::function<void(core::CoreInstance&, const std::string&, const vymodel::Message&)>(&persistImportedMediaPaths));
}

}  // namespace pc::api_impl::msg_elem_download
