/*
 * Registers the local object download with the core by handing it a call table that holds the
 * function's pointer.
 */
#include "export/api_impl/media/object_local_download/install.h"

#include "export/api_impl/core/instance/object_file_calls.h"
#include "export/api_impl/media/object_local_download/object_local_download.h"

namespace pc::api_impl::object_local_download {

void Install() {
  core::ObjectDownloadCalls calls;
  calls.objectDownloadLocal = &ObjectDownloadLocal;
  core::SetObjectDownloadCalls(std::move(calls));
}

}  // namespace pc::api_impl::object_local_download
