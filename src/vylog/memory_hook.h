// A hook that keeps the lines it receives, for tests and diagnostics screens.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vylog/logger.h"

namespace pc::vylog {

// Leaves NeedsEntry at its default of true, so the entries it stores carry their message and
// fields. One lock guards both lists.
class MemoryHook final : public Hook {
 public:
  explicit MemoryHook(std::vector<Level> levels = {}) : levels_(std::move(levels)) {}
  errs::Error Fire(const Entry& entry, std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    entries_.push_back(entry);
    return nullptr;
  }
  std::vector<Level> Levels() const override { return levels_; }

  // Returns a copy that later lines do not change. Lines and Entries lock separately, so a Fire
  // between the two calls shows in only one.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Entry> entries_;
  const std::vector<Level> levels_;
};

}  // namespace pc::vylog
