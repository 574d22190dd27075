// The diagnostics archive of the log folder. Every entry of the folder is walked in lexical order
// without following links; folders, links and other non-regular entries always go in as headers
// without content, regular files only when their relative name is selected, streamed from disk and
// deflated. The selected files go in newest first (by modification time) while their contents fit
// the archive's cap; the ones left out are named, with their sizes, in one more entry
// (kLeftOutEntryName), so the archive stays within the cap however large the logs grew.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::api_impl::core {
class CoreInstance;
}

namespace pc::api_impl::log_upload_zip {

// The cap when the caller names none: far above two hours of ordinary logs, and small enough to
// pack and send in seconds.
inline constexpr uint64_t kDefaultArchiveCapBytes = uint64_t{100} << 20;
// Lists the selected files left out for the cap, one "name size" line each.
inline constexpr std::string_view kLeftOutEntryName = "left_out_for_size.txt";

// The archive file is private to the user (0600). Its size as the file system reports it; on error
// the error (the caller removes what is left of the file).
std::expected<int64_t, errs::Error> zipFileNamesInDir(const core::CoreInstance* inst, const std::string& op,
                                                     const std::string& folder, const std::vector<std::string>& names,
                                                     const std::string& archivePath,
                                                     uint64_t capBytes = kDefaultArchiveCapBytes);

}  // namespace pc::api_impl::log_upload_zip
