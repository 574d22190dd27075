// The process file log of this system: JSON lines at every level, to stdout and to the hourly files
// under <app-shared>/logs with the link main.log, kept seven days.
#pragma once

#include <string>

namespace pc::log {

inline constexpr const char* kLogModule = "ParlovaCore";

// Installs the process logger. When the directory or the files cannot be set up, the process keeps
// its current logger and one warn line "ConfigLocalFilelog InitLoggerFromConfig failed" says why.
// `level` is accepted for callers' sake and not used: every level is written.
void ConfigLocalFilelog(const std::string& app_shared_dir, int level, bool console);

}  // namespace pc::log
