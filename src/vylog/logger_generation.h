// The process logger for a thread that writes line after line: it is read again only once Init or
// ResetToDefault has replaced it, so a line takes no lock and counts no reference to find it.
#pragma once

#include <cstdint>

#include "vylog/vylog.h"

namespace pc::vylog {

// Changes whenever the process logger is replaced.
uint64_t ProcessLoggerGeneration();

// One thread's (or one worker's) copy of the process logger.
class KeptProcessLogger {
 public:
  const LoggerPtr& Get() {
    const uint64_t generation = ProcessLoggerGeneration();
    if (!logger_ || generation != generation_) {
      logger_ = ProcessLogger();
      generation_ = generation;
    }
    return logger_;
  }

 private:
  uint64_t generation_ = 0;
  LoggerPtr logger_;
};

}  // namespace pc::vylog
