/*
 * Builds the log directory path from the shared directory, creates it and starts the logger with a
 * fixed configuration; a failed start is logged as a warning and not reported to the caller.
 */
#include "compat/log/local_filelog.h"

#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace pc::log {

void ConfigLocalFilelog(const std::string& app_shared_dir, int /*level*/, bool console) {
  std::string dir = app_shared_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // "/data//" gives "/data/logs"; an empty path gives the relative "logs".
  dir = dir.empty() ? "logs" : dir == "/" ? "/logs" : dir + "/logs";
  (void)vylog::MakeLogDirectory(dir);  // a failure surfaces below, with the warn line

  vylog::LoggerConfig config;
  config.Name = "log";
  config.Module = kLogModule;
  config.level = vylog::Level::Trace;
  config.Console = console;
  config.JSON = true;
  config.LogDir = dir;
  config.MaxAgeHours = 168;
  config.RotationHours = 1;
  if (auto err = vylog::InitLoggerFromConfig(config)) {
    vylog::Warn(nullptr, "ConfigLocalFilelog InitLoggerFromConfig failed", nullptr,
                {"logPath", dir, "error", err->Text()});
  }
}

}  // namespace pc::log
