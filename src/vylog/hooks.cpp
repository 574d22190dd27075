/*
 * Delivers finished lines to a descriptor or to rotated files, and assembles the process logger
 * from a configuration. InitLoggerFromConfig collects the hooks first, then picks the formatter,
 * and calls Init last, so a directory or file that cannot be opened returns its error before the
 * logger is touched. A file hook owns its writer and guards both it and the stop flag with one
 * mutex.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace pc::vylog {

errs::Error ConsoleHook::Fire(const Entry&, std::string_view line) {
  // A write may take only part of the line: if 60 of 100 bytes went out, the next round sends the
  // other 40.
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::New("console write", {"error", std::strerror(errno)});
    // Without this a zero result would loop forever, since the line would not get shorter.
    if (n == 0) return errs::New("console write: nothing written");
    line.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

errs::Error FileRotateHook::Fire(const Entry&, std::string_view line) {
  std::lock_guard lock(mu_);
  // After Stop a line is dropped and reported as success, so the caller sees no error.
  if (stop_) return nullptr;
  return writer_->Write(line);
}

void FileRotateHook::Stop() {
  // Sharing the mutex with Fire makes Stop wait for a line being written; once it returns, no
  // later Fire reaches the writer.
  std::lock_guard lock(mu_);
  stop_ = true;
}

errs::Error MakeLogDirectory(const std::string& directory) {
  if (directory.empty()) return errs::New("log directory: empty path");
  // Log files may hold account identifiers: keep the directories private to the user.
  for (size_t pos = 1; pos <= directory.size(); ++pos) {
    // Each slash ends a prefix to create, and so does the end of the path: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the leading slash.
    if (pos != directory.size() && directory[pos] != '/') continue;
    const std::string part = directory.substr(0, pos);
    // A directory that already exists keeps the permission bits it has.
    if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errs::New("create log directory", {"path", part, "error", std::strerror(errno)});
  }
  struct stat st {};
  // EEXIST is also the answer for a plain file, so the full path is checked once more; stat
  // follows links, so a link to a directory passes.
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errs::New("create log directory: not a directory", {"path", directory});
  }
  return nullptr;
}

std::expected<std::shared_ptr<FileRotateHook>, errs::Error> NewFileRotateHook(
    const std::string& directory, std::chrono::hours max_age, std::chrono::hours rotation,
    const std::string& link_name, const std::string& pattern, std::vector<Level> levels) {
  if (auto err = MakeLogDirectory(directory)) return std::unexpected(err);
  RotatingFile::Options opt;
  // A given pattern is taken as the whole path and is not joined to `directory`.
  opt.pattern = pattern.empty() ? directory + "/" + kDefaultFilePattern : pattern;
  opt.max_age = max_age.count() == 0 ? std::chrono::hours(168) : max_age;
  opt.rotation = rotation.count() == 0 ? std::chrono::hours(1) : rotation;
  opt.link_name = link_name;
  auto writer = RotatingFile::Open(std::move(opt));
  if (!writer) return std::unexpected(writer.error());
  return std::make_shared<FileRotateHook>(std::move(*writer), std::move(levels));
}

errs::Error InitLoggerFromConfig(const LoggerConfig& config) {
  std::vector<HookPtr> hooks;
  if (config.Console) hooks.push_back(std::make_shared<ConsoleHook>(STDOUT_FILENO));
  if (!config.LogDir.empty()) {
    auto hook = NewFileRotateHook(config.LogDir, std::chrono::hours(config.MaxAgeHours),
                                  std::chrono::hours(config.RotationHours), config.LogDir + "/main.log", "", {});
    if (!hook) return hook.error();
    hooks.push_back(std::move(*hook));
  }
  FormatterPtr formatter;
  if (config.JSON) formatter = std::make_shared<JSONFormatter>();
  else formatter = std::make_shared<TextFormatter>();
  Init(config.level, config.Module, std::move(formatter), std::move(hooks));
  return nullptr;
}

}  // namespace pc::vylog
