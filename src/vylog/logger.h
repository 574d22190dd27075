// The logger: filters by level, adds its module, formats each entry once and hands it to its hooks.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"
#include "vylog/entry.h"
#include "vylog/formatter.h"

namespace pc::vylog {

// A sink of formatted lines. An empty Levels() means every level.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual errs::Error Fire(const Entry& entry, std::string_view line) = 0;
  virtual std::vector<Level> Levels() const = 0;
};
using HookPtr = std::shared_ptr<Hook>;
using FormatterPtr = std::shared_ptr<const Formatter>;

bool shouldFire(const Hook& hook, Level level);

class Logger {
 public:
  // A null formatter selects the JSON formatter with the default layout.
  Logger(Level level, std::string module, FormatterPtr formatter, std::vector<HookPtr> hooks);

  void AddHook(HookPtr hook);
  // Formats and dispatches one entry; never fails. Formatting errors and hook errors go to stderr.
  void log(Level level, std::string_view message, Fields fields) const;

  Level level() const;
  const std::string& module() const { return module_; }

 private:
  using HookList = std::vector<HookPtr>;
  mutable std::shared_mutex mu_;
  Level level_;
  const std::string module_;
  FormatterPtr formatter_;
  // Copy-on-write so that each entry copies one pointer, not the list.
  std::shared_ptr<const HookList> hooks_;
};
using LoggerPtr = std::shared_ptr<Logger>;

// Writes one diagnostic line of the logging machinery itself to the standard error stream.
void WriteStderr(std::string_view text);

}  // namespace pc::vylog
