// The preview program run as the host runs it: a process of its own with arguments, an
// environment and its standard error read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display_test.h"

namespace glancer::testing {

class GlancerProcess {
 public:
  // `environment` is added to this process's own, replacing variables of the same name; an empty
  // value removes the variable.
  GlancerProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment);
  // A process still running is ended by its process id.
  ~GlancerProcess();
  GlancerProcess(const GlancerProcess&) = delete;
  GlancerProcess& operator=(const GlancerProcess&) = delete;

  // Reads standard error and watches for the exit until `done` holds or `limit` passes; true when
  // it held.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kGenerousLimit);
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit = kGenerousLimit);
  // The exit status once the process has ended by itself within the limit.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = kGenerousLimit);
  bool Exited() const { return status_.has_value(); }
  // The process's peak resident memory in KiB, once it has ended.
  std::optional<long> PeakMemoryKiB() const { return peakKiB_; }
  void Signal(int signal);

  // The lines of standard error so far, without their newlines.
  const std::vector<std::string>& lines() const { return lines_; }
  std::string Output() const;

 private:
  void ReadAvailable(int waitMs);

  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> status_;  // as waitpid gives it
  std::optional<long> peakKiB_;
};

}  // namespace glancer::testing
