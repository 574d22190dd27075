/*
 * Appends text to files named from a time pattern, moving to another name as rotation periods
 * pass. Open makes the first switch; after that, Write compares the clock with the stored period
 * bounds and calls SwitchTo when it is outside them. A switch to a new path updates the link and
 * removes old files, and both steps read path_, so they run after it is set. ExpandTimePattern
 * makes the names and MatchesTimePattern recognises them for the cleanup, so the two must agree on
 * each verb.
 */
#include "vylog/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vylog/logger.h"

namespace pc::vylog {
namespace {

errs::Error SysError(std::string_view what, const std::string& path, int err) {
  return errs::New(what, {"path", path, "error", std::strerror(err)});
}

// The views point into `path`, which must outlive them. "app.log" gives "." and "app.log";
// "/app.log" gives "/" and "app.log".
std::pair<std::string_view, std::string_view> SplitDir(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The number of digits a name must have for the verb; 0 means it is not a time verb.
int VerbWidth(char verb) {
  switch (verb) {
    case 'Y': return 4;
    case 'm': case 'd': case 'H': case 'M': case 'S': return 2;
    default: return 0;
  }
}

// Start of the rotation period holding `time`, truncated on the log clock so that periods start on
// its hours and days.
TimePoint PeriodStart(TimePoint time, std::chrono::seconds period) {
  using namespace std::chrono;
  const auto since = (time_point_cast<seconds>(time) + kLogZoneOffset).time_since_epoch();
  auto start = since - (since % period);
  // The remainder takes the sign of `since`, so before the epoch the subtraction rounds up: with a
  // period of 3600 s, -10 s gives 0, and this step moves it back to -3600 s.
  if (since % period < seconds(0)) start -= period;
  return TimePoint(start - kLogZoneOffset);
}

}  // namespace

std::string ExpandTimePattern(std::string_view pattern, TimePoint time) {
  using namespace std::chrono;
  const auto local = time_point_cast<seconds>(time) + kLogZoneOffset;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    const char verb = pattern[++i];
    switch (verb) {
      case 'Y': fmt::format_to(std::back_inserter(out), "{:04}", static_cast<int>(ymd.year())); break;
      case 'm': fmt::format_to(std::back_inserter(out), "{:02}", static_cast<unsigned>(ymd.month())); break;
      case 'd': fmt::format_to(std::back_inserter(out), "{:02}", static_cast<unsigned>(ymd.day())); break;
      case 'H': fmt::format_to(std::back_inserter(out), "{:02}", hms.hours().count()); break;
      case 'M': fmt::format_to(std::back_inserter(out), "{:02}", hms.minutes().count()); break;
      case 'S': fmt::format_to(std::back_inserter(out), "{:02}", hms.seconds().count()); break;
      case '%': out += '%'; break;
      default: out += '%'; out += verb; break;
    }
  }
  return out;
}

// Digits are counted but not checked for range, so month 99 passes. With "app.%Y%m%d.log",
// "app.20240131.log" matches, while "app.2024013.log" fails at the second digit of the day.
bool MatchesTimePattern(std::string_view pattern, std::string_view name) {
  size_t n = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char verb = pattern[++i];
      if (const int width = VerbWidth(verb)) {
        for (int k = 0; k < width; ++k, ++n) {
          if (n >= name.size() || name[n] < '0' || name[n] > '9') return false;
        }
        continue;
      }
      if (verb == '%') {
        if (n >= name.size() || name[n++] != '%') return false;
        continue;
      }
      if (n + 1 >= name.size() || name[n] != '%' || name[n + 1] != verb) return false;
      n += 2;
      continue;
    }
    if (n >= name.size() || name[n++] != pattern[i]) return false;
  }
  return n == name.size();
}

std::expected<std::unique_ptr<RotatingFile>, errs::Error> RotatingFile::Open(Options options) {
  if (options.pattern.empty()) return std::unexpected(errs::New("rotating file: empty pattern"));
  if (options.max_age.count() <= 0) options.max_age = std::chrono::hours(168);
  if (options.rotation.count() <= 0) options.rotation = std::chrono::hours(1);
  std::unique_ptr<RotatingFile> file(new RotatingFile(std::move(options)));
  if (auto err = file->SwitchTo(Now())) return std::unexpected(err);
  return file;
}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFile::PathFor(TimePoint time) const {
  return ExpandTimePattern(opt_.pattern, PeriodStart(time, opt_.rotation));
}

errs::Error RotatingFile::SwitchTo(TimePoint now) {
  const TimePoint start = PeriodStart(now, opt_.rotation);
  const std::string path = ExpandTimePattern(opt_.pattern, start);
  if (path != path_ || fd_ < 0) {
    // Opened before the old file is closed: on failure the descriptor, path and period bounds stay
    // as they were, so the next Write outside those bounds tries again. O_APPEND continues a file
    // that already exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return SysError("open log file", path, errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    UpdateLink();
    DeleteOld(now);
  }
  // Also reached with the path unchanged, as when the pattern names just the day and rotation is
  // hourly: the bounds advance and the same file stays open.
  period_start_ = start;
  period_end_ = start + opt_.rotation;
  return nullptr;
}

errs::Error RotatingFile::Write(std::string_view text) {
  const auto now = Now();
  // The lower bound catches a clock that was set back.
  if (fd_ < 0 || now < period_start_ || now >= period_end_) {
    if (auto err = SwitchTo(now)) return err;
  }
  while (!text.empty()) {
    // A write may take just part of the text, so the loop goes on with the rest; an error midway
    // leaves the earlier part in the file.
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write log file", path_, errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

void RotatingFile::UpdateLink() const {
  if (opt_.link_name.empty()) return;
  const auto [file_dir, file_name] = SplitDir(path_);
  const auto [link_dir, link_base] = SplitDir(opt_.link_name);
  // A relative target keeps the link valid when the directory moves.
  const std::string target = file_dir == link_dir ? std::string(file_name) : path_;
  // The link is made under a temporary name and renamed over the old one, so the link name is not
  // missing in between. The process id keeps two processes from sharing that name.
  const std::string tmp = opt_.link_name + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), opt_.link_name.c_str()) != 0) {
    // Saved first, since unlink may change errno. A link failure is reported on stderr and does
    // not fail the switch.
    const int err = errno;
    ::unlink(tmp.c_str());
    WriteStderr(fmt::format("vylog rotate link error: {}: {}\n", opt_.link_name, std::strerror(err)));
  }
}

void RotatingFile::DeleteOld(TimePoint now) const {
  const auto [dir, name_pattern] = SplitDir(opt_.pattern);
  const std::string dir_path(dir);
  DIR* d = ::opendir(dir_path.c_str());
  if (!d) return;
  // Age comes from the last modification, not from the time in the name: with a maximum of 168
  // hours, a file last written 169 hours ago is removed and one at exactly 168 stays.
  const auto cutoff = now - opt_.max_age;
  const auto [cur_dir, cur_name] = SplitDir(path_);
  const auto [link_dir, link_name] = SplitDir(opt_.link_name);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == cur_name || (!opt_.link_name.empty() && link_dir == dir && name == link_name)) continue;
    if (!MatchesTimePattern(name_pattern, name)) continue;
    const std::string full = dir_path + "/" + std::string(name);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto mtime = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime < cutoff) ::unlink(full.c_str());
  }
  ::closedir(d);
}

}  // namespace pc::vylog
