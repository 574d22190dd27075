// The logger: filters by level, adds its module, formats each entry once and hands it to its hooks.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"
#include "vylog/entry.h"
#include "vylog/formatter.h"

namespace pc::vylog {

// A sink of formatted lines. An empty Levels() means every level; a logger reads it once, when the
// hook is added.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual errs::Error Fire(const Entry& entry, std::string_view line) = 0;
  virtual std::vector<Level> Levels() const = 0;
  // Whether Fire reads the entry's message and fields. A hook that only writes the line answers
  // false and receives an entry holding only the time and the level, so no entry has to be made
  // for it.
  virtual bool NeedsEntry() const { return true; }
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
  // The same from views of the fields, sorted by key in byte order with each key once: the line is
  // formatted once into a reused buffer, and an entry is made only for a hook that needs one.
  void logView(Level level, std::string_view message, std::span<const Field> fields) const;

  Level level() const;
  const std::string& module() const { return module_; }

 private:
  struct Slot {
    HookPtr hook;
    uint32_t levels = 0;  // bit per level
    bool needsEntry = true;
  };
  using HookList = std::vector<Slot>;
  static Slot SlotOf(HookPtr hook);
  // Formats the line of `fields` (the module's key included) into `line` and hands it to the
  // hooks; `entry` makes the entry for hooks that need one.
  template <class MakeEntry>
  void emit(Level level, TimePoint time, std::string_view message, std::span<const Field> fields,
            const FormatterPtr& formatter, const HookList& hooks, std::string& line, MakeEntry&& entry) const;

  Level level_;
  const std::string module_;
  FormatterPtr formatter_;
  // Copy-on-write: a line reads the current list with one load, and every list stays until the
  // logger ends, so a line that read an older one finishes with it (hooks are added a few times
  // in a logger's life).
  std::mutex addMu_;
  std::vector<std::unique_ptr<const HookList>> lists_;
  std::atomic<const HookList*> hooks_{nullptr};
};
using LoggerPtr = std::shared_ptr<Logger>;

// Writes one diagnostic line of the logging machinery itself to the standard error stream.
void WriteStderr(std::string_view text);

}  // namespace pc::vylog
