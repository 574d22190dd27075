// The places and names of the diagnostics upload. Names inside the archive are relative to the log
// folder with "/" between folders.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/media/log_upload/log_upload_clock.h"

namespace pc::api_impl::log_upload_service {

inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::string_view kMainLogName = "main.log";
inline constexpr std::string_view kHostLogFolder = "electron_logs";
inline constexpr std::string_view kCrashStagingFolder = "pc_crash_logs";
inline constexpr std::string_view kCrashDumpSuffix = ".dmp";
inline constexpr std::string_view kHeapProfileFolder = "heap_profile";
inline constexpr std::string_view kTaskProfileFolder = "task_profile";
inline constexpr std::string_view kMemStatsFolder = "mem_stats";
// Longest file name the file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// shared folder / "logs"
std::string logFolderOf(std::string_view sharedDir);
// host log folder / year and month (no leading zero on the month, local time) / "main.log";
// empty without a host log folder.
std::string hostLogSourcePath(std::string_view appLogDir, WallTime now);
// The parent of the base folder / "crash" / "pending"; empty without a base folder.
std::string getCrashFileDir(std::string_view baseDir);

// "log-YYYYMMDD-HH.log" and "log.YYYY-MM-DD_HH" of the hour of `t` in UTC+08:00.
std::string hourlyLogNameDash(WallTime t);
std::string hourlyLogNameDot(WallTime t);

// "log_" + nickname + "_" + account id + "_darwin_" + local stamp + ".zip", always one plain file
// name: path separators, ":" and control characters become "_", and the nickname (then the
// account id) is cut at a character boundary so the name stays within 255 bytes.
std::string logZipFileName(std::string_view nickname, std::string_view accountId, WallTime now);
// A part of the archive name with the characters a file name cannot hold replaced.
std::string plainNamePart(std::string_view part);

}  // namespace pc::api_impl::log_upload_service
