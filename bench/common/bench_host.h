// A host process for end-to-end benchmarks: a development node in the process, the core library
// loaded with dlopen, started in a fresh base directory and signed in with a password through its
// exports. Events are counted by name in the host callback (each text freed at once), so the host
// itself adds almost nothing to what is measured.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostsim.h"
#include "tools/devnode/dev_node.h"

namespace pc_bench {

// Counts the events the library delivers to the host, by event name, with their bytes; for one
// named event it also keeps the arrival time of each delivery.
class EventCounter {
 public:
  using Clock = std::chrono::steady_clock;
  static void Callback(void* extra, char* text);
  size_t Count(const std::string& name) const;
  // Bytes of the envelopes of `name` delivered so far.
  size_t Bytes(const std::string& name) const;
  // Waits until `name` was delivered at least `n` times; false after `limit`.
  bool WaitFor(const std::string& name, size_t n, std::chrono::milliseconds limit) const;
  // Keeps the arrival times of `name` from now on (one event name at a time).
  void KeepTimesOf(std::string name);
  // The arrival times of the kept event, oldest first.
  std::vector<Clock::time_point> Times() const;

 private:
  void Note(std::string name, size_t bytes);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::pair<size_t, size_t>, std::less<>> counts_;  // deliveries, bytes
  std::string timed_;
  std::vector<Clock::time_point> times_;
};

class BenchHost {
 public:
  BenchHost();
  ~BenchHost();  // signs out, stops the node and removes the base directory
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // The node, the base directory with the node record a node search would have stored, the
  // library loaded. Returns an error text, empty on success.
  std::string Prepare();
  // InitAppCfg, InitSdk and SetListener through the library.
  std::string StartUp();
  // A password sign-in of `accountId`, then the long connection up.
  std::string SignIn(const std::string& accountId);

  // An asynchronous export of the signed-in core, answered before it returns.
  pc::hostsim::CallResult Call(const std::string& name, const std::string& params, const std::string& tId) const;
  // The same as a lean host takes it: the answer's envelope text as delivered, neither parsed nor
  // copied again (empty when none came), so that timing a call counts the library's work only.
  std::string CallForText(const std::string& name, const std::string& params, const std::string& tId) const;

  pc::devnode::DevNode& node() { return *node_; }
  EventCounter& events() { return events_; }
  const std::filesystem::path& base() const { return base_; }
  // The signed-in account's message database, found under the base directory.
  std::filesystem::path AccountDatabase() const;

 private:
  std::unique_ptr<pc::devnode::DevNode> node_;
  std::unique_ptr<pc::hostsim::Library> lib_;
  std::filesystem::path base_;
  std::string corePtr_;
  bool signedIn_ = false;
  EventCounter events_;
};

// Processor seconds (user and system) spent so far by each thread the library started, by thread
// id: every thread of the process whose name differs from the program's (the main thread and the
// development node's threads keep the program's name; the library names each of its threads).
using ThreadCpu = std::map<long, double>;
ThreadCpu LibraryThreadsCpu();
// What the library's threads spent since `before`. A thread that ended in between is left out
// with what it spent (the pools keep their threads for seconds after their last task).
double LibraryCpuSecondsSince(const ThreadCpu& before);

// The process's resident memory in KiB, read from /proc/self/status (VmRSS); -1 when unreadable.
int64_t ResidentKiB();

// Runs the benchmarks named on the command line with their figures on standard error: the library
// copies every log line to standard output, so a run can send those away (> /dev/null) as a desktop
// host's output goes nowhere. False when an argument is not recognised.
bool RunBenchmarksReportingToStandardError(int* argc, char** argv);

}  // namespace pc_bench
