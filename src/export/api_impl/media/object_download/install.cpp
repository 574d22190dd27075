/*
 * Connects the message upload area's cancelDownloadTask seam to this area's registry, through a
 * small lambda because the seam passes a std::string and the registry takes a string view.
 */
#include "export/api_impl/media/object_download/install.h"

#include "export/api_impl/media/object_download/download_cancel.h"
#include "export/api_impl/msg/upload/media_seams.h"

namespace pc::api_impl::file_object_download {

void Install() {
  msg_upload::installMediaSeam(&msg_upload::MediaSeams::cancelDownloadTask,
                               std::function<bool(const std::string&)>(
                                   [](const std::string& key) { return cancelDownloadTask(key); }));
}

}  // namespace pc::api_impl::file_object_download
