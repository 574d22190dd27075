// The diagnostics upload: the last two hours of the core's logs, the host's log, the pending crash
// dumps and three snapshots, packed into one archive of the shared folder and uploaded as one
// object. Runs one at a time in the process: a second upload waits until the first one's cleanups
// are done, so no run deletes or replaces what another prepared.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/log_upload/log_selection.h"
#include "export/api_impl/media/log_upload/upload_records.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::log_upload_service {

// Held by a run from the cleaning of the log folder until its cleanups are done.
using LogUploadLease = std::shared_ptr<void>;

// 50102 without an access token, 50127 without a shared folder (both before any file is touched),
// 50126 when the selection or the archive cannot be made, the upload's error unchanged.
std::expected<uploadAvatarResult, errs::Error> uploadLatestLogSync(const core::CoreInstancePtr& inst,
                                                                   const std::string& op);

std::expected<uploadAvatarResult, errs::Error> uploadLogWithRanges(
    const core::CoreInstancePtr& inst, const std::string& op, const std::string& sharedDir,
    const std::vector<std::optional<uploadLogRange>>& ranges, const std::string& tag, LogUploadLease lease = nullptr);

// Packs, uploads and starts the cleanups (each on a task of its own, holding `lease`): the archive
// is removed, and the names to delete are removed from the log folder, except that after a failed
// attempt the staged crash dumps go back to the pending folder instead.
std::expected<uploadAvatarResult, errs::Error> uploadPreparedLogs(const core::CoreInstancePtr& inst,
                                                                  const std::string& op, const std::string& sharedDir,
                                                                  const std::vector<std::string>& fileNames,
                                                                  const std::vector<std::string>& needDeletes,
                                                                  const std::string& tag, LogUploadLease lease = nullptr);

// The archive through the one-part object upload; a size of 0 or less is read from the file system.
std::expected<msg_upload::ObjectUploadResult, errs::Error> uploadLogZip(const ccontext::ContextPtr& ctx,
                                                                        core::CoreInstance* inst,
                                                                        const std::string& op,
                                                                        const std::string& path, int64_t size);

// The address answered for an uploaded archive: the public address, else the object id.
std::string logUploadFileURL(const msg_upload::ObjectUploadResult& up);

struct LogZipPlace {
  std::string path;
  std::string name;
};
// shared folder / "log_<nickname>_<account id>_darwin_<local stamp>.zip"; the two name parts come
// from the instance's cached own account (both empty without one).
LogZipPlace getLogZipfile(core::CoreInstance* inst, const std::string& sharedDir);

// The shared folder the upload works in (tests; null restores GetAppSharedDir).
void setLogUploadSharedDirSource(std::function<std::string()> source);
// The archive's size cap (log_zip.h); 0 restores the default (tests lower it).
void setLogArchiveCap(uint64_t bytes);
// Uploads waiting for the one that runs (tests).
size_t logUploadsWaiting();

}  // namespace pc::api_impl::log_upload_service
