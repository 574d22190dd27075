// The local hooks (console, hourly files) and building the process logger from a configuration.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vylog/logger.h"
#include "vylog/rotating_file.h"

namespace pc::vylog {

// Writes each line to a file descriptor in one write call.
class ConsoleHook final : public Hook {
 public:
  explicit ConsoleHook(int fd) : fd_(fd) {}
  errs::Error Fire(const Entry& entry, std::string_view line) override;
  std::vector<Level> Levels() const override { return {}; }
  bool NeedsEntry() const override { return false; }

 private:
  int fd_;
};

// Appends lines to the hourly rotated files; lines never interleave.
class FileRotateHook final : public Hook {
 public:
  FileRotateHook(std::unique_ptr<RotatingFile> writer, std::vector<Level> levels)
      : writer_(std::move(writer)), levels_(std::move(levels)) {}
  errs::Error Fire(const Entry& entry, std::string_view line) override;
  std::vector<Level> Levels() const override { return levels_; }
  bool NeedsEntry() const override { return false; }
  void Stop();

 private:
  std::mutex mu_;
  std::unique_ptr<RotatingFile> writer_;
  bool stop_ = false;
  const std::vector<Level> levels_;
};

// Creates the directory and its missing parents with permission bits 0700.
errs::Error MakeLogDirectory(const std::string& directory);

inline constexpr const char* kDefaultFilePattern = "log-%Y%m%d-%H.log";

// Creates the directory (0700) and opens the rotated writer. Zero age → 168 h, zero period → 1 h;
// an empty pattern → directory/"log-%Y%m%d-%H.log"; an empty link name → no link.
std::expected<std::shared_ptr<FileRotateHook>, errs::Error> NewFileRotateHook(
    const std::string& directory, std::chrono::hours max_age, std::chrono::hours rotation,
    const std::string& link_name, const std::string& pattern, std::vector<Level> levels);

struct LoggerConfig {
  std::string Name;
  std::string Module;
  std::string Reserved1;
  std::string Reserved2;
  Level level = Level::Debug;
  bool Console = false;
  bool JSON = true;
  std::string LogDir;
  int MaxAgeHours = 0;
  int RotationHours = 0;
  bool Reserved3 = false;
};

// Builds and installs the process logger; on error nothing is installed.
errs::Error InitLoggerFromConfig(const LoggerConfig& config);

}  // namespace pc::vylog
