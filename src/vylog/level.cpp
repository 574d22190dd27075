/*
 * Maps levels to their output names and decides by numeric order which entries a logger lets
 * through.
 */
#include "vylog/entry.h"

namespace pc::vylog {

std::string_view LevelString(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal: return "panic";
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug:
    case Level::Trace: return "debug";
  }
  return "info";
}

bool Enabled(Level entry, Level logger) {
  // Trace passes wherever Debug does, matching the name they share.
  if (entry == Level::Trace) return static_cast<int>(logger) >= static_cast<int>(Level::Debug);
  return static_cast<int>(logger) >= static_cast<int>(entry);
}

}  // namespace pc::vylog
