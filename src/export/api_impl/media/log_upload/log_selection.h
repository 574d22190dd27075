// What goes into the diagnostics archive: the log folder's cleaning, the hourly names of the time
// ranges, the host-log copy, the pending crash dumps and the newest snapshots, with the list of the
// temporary files to remove after the attempt.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/api_impl/media/log_upload/log_upload_clock.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {
class CoreInstance;
}

namespace pc::api_impl::log_upload_service {

// Milliseconds since the epoch; an end of 0 or less means the start.
struct uploadLogRange {
  int64_t StartTime = 0;
  int64_t EndTime = 0;
};

struct preparedLogUpload {
  std::vector<std::string> fileNames;    // each once
  std::vector<std::string> needDeletes;  // never an hourly log or "main.log"
};

// Deletes every regular file directly in the folder except "*.log", "log.*" and "log-*". Folders,
// links and their contents stay; errors are ignored.
void deleteInvalidLogFiles(const std::string& logFolder);

// Adds the two hourly names of the hour of `t` (UTC+08:00) that are not in `seen` yet.
void appendLogFileNames(std::vector<std::string>& names, std::set<std::string>& seen, WallTime t);

// The host-log copy for the platform words "mac" and "win": its name in the archive, or none.
std::optional<std::string> copyElectronLogIfNeed(const core::CoreInstance* inst, const std::string& op,
                                                 const std::string& sharedDir);
// Plain copy into a private file (0600) that replaces the destination.
errs::Error copyLogFile(const std::string& src, const std::string& dst);

// Moves the pending ".dmp" files into the staging folder; their names in the archive.
std::vector<std::string> getCrashFileNamesForUpload(const core::CoreInstance* inst, const std::string& op,
                                                    const std::string& sharedDir);
// Puts staged dumps back into the pending folder (an upload that did not succeed must not lose a
// crash report). A dump whose name is taken there stays staged.
void returnCrashDumpsToPending(const core::CoreInstance* inst, const std::string& op, const std::string& sharedDir,
                               const std::vector<std::string>& names);
// Whether an archive name is a staged crash dump.
bool isStagedCrashDump(const std::string& name);

std::expected<preparedLogUpload, errs::Error> prepareLogsForUpload(const core::CoreInstance* inst,
                                                                   const std::string& op,
                                                                   const std::string& sharedDir,
                                                                   const std::vector<std::optional<uploadLogRange>>& ranges);

// Source-literal forms for the log lines: []string{"a", "b"} and uploadLogRange{StartTime:1, EndTime:2}.
std::string stringListLiteral(const std::vector<std::string>& list);
std::string rangeLiteral(const uploadLogRange& range);

}  // namespace pc::api_impl::log_upload_service
