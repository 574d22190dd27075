// A file writer that switches to a new file named from a time pattern at each rotation period on the
// log clock, keeps a symbolic link to the file in use and deletes files past the maximum age.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "vylog/entry.h"

namespace pc::vylog {

class RotatingFile {
 public:
  struct Options {
    // Path with %Y %m %d %H %M %S %% verbs in its file name part (not in its directory part).
    std::string pattern;
    std::chrono::hours max_age{168};
    std::chrono::hours rotation{1};
    std::string link_name;  // empty: no link
  };

  // Opens the file of the current period; failures to open are returned.
  static std::expected<std::unique_ptr<RotatingFile>, errs::Error> Open(Options options);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends the whole text to the file of the current period. Not thread-safe: callers serialise.
  errs::Error Write(std::string_view text);
  const std::string& CurrentPath() const { return path_; }

  // The file name the pattern gives for `time` on the log clock, after truncation to the period.
  std::string PathFor(TimePoint time) const;

 private:
  explicit RotatingFile(Options options) : opt_(std::move(options)) {}
  errs::Error SwitchTo(TimePoint now);
  void UpdateLink() const;
  void DeleteOld(TimePoint now) const;

  Options opt_;
  int fd_ = -1;
  std::string path_;
  TimePoint period_start_{};
  TimePoint period_end_{};
};

// Expands the time verbs of `pattern` for the broken-down log-clock time of `time`.
std::string ExpandTimePattern(std::string_view pattern, TimePoint time);
// Whether `name` could have come from the verbs of `pattern` (digits where verbs stand).
bool MatchesTimePattern(std::string_view pattern, std::string_view name);

}  // namespace pc::vylog
