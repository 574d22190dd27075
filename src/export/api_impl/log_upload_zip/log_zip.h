// The diagnostics archive of the log folder. Every entry of the folder is walked in lexical order
// without following links; folders, links and other non-regular entries always go in as headers
// without content, regular files only when their relative name is selected, streamed from disk.
// Entries are stored, not compressed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::api_impl::core {
class CoreInstance;
}

namespace pc::api_impl::log_upload_zip {

// The archive file is private to the user (0600). Its size as the file system reports it; on error
// the error (the caller removes what is left of the file).
std::expected<int64_t, errs::Error> zipFileNamesInDir(const core::CoreInstance* inst, const std::string& op,
                                                     const std::string& folder, const std::vector<std::string>& names,
                                                     const std::string& archivePath);

}  // namespace pc::api_impl::log_upload_zip
