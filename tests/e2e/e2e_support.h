// What the end-to-end tests look at besides the library's answers: its event stream with waits
// that end at a limit, the engine's threads and open files of this process, the text of the base
// directory's log and key-value files, and child runs of this test program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::e2e {

// A safety net for a broken run, never a timing check.
inline constexpr std::chrono::seconds kLimit{30};

// One event as the host received it: the name (the envelope's "message") and its payload.
struct Event {
  std::string name;
  std::string data;
  nlohmann::json payload;  // the payload parsed; discarded when it is not JSON
  std::string text;        // the whole envelope
};

// The host listener's sink: records every event and wakes waiters; safe from any thread.
class EventLog {
 public:
  // The C callback of SetListener: `extra` is the EventLog. Releases the text as a host must.
  static void Callback(void* extra, char* text);

  // The first event named `name`, at position `from` or later, for which `pred` holds.
  std::optional<Event> WaitFor(const std::string& name, const std::function<bool(const Event&)>& pred = {},
                               size_t from = 0, std::chrono::milliseconds limit = kLimit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// Threads of this process whose name starts with "u<digits>-" (the engine's threads of a signed-in
// user), by name.
std::vector<std::string> EngineThreads();
// Waits until none of `names` is a thread of this process any more; the ones still there.
std::vector<std::string> WaitThreadsEnded(const std::vector<std::string>& names,
                                          std::chrono::milliseconds limit = kLimit);

// Files of this process's open descriptors whose path is `file` or one of its SQLite companions.
std::vector<std::string> OpenLinksTo(const std::filesystem::path& file);

// Every regular file below `dir` named `name`.
std::vector<std::filesystem::path> FindFiles(const std::filesystem::path& dir, const std::string& name);
// The whole content of each regular file below `dir` for which `pick` holds, by path.
std::map<std::string, std::string> ReadFiles(const std::filesystem::path& dir,
                                             const std::function<bool(const std::filesystem::path&)>& pick);
bool IsLogFile(const std::filesystem::path& p);
// Files of a key-value store (a LevelDB folder: its logs, tables, manifest).
bool IsKeyValueFile(const std::filesystem::path& p);

// Runs this test program again with `filter` and the extra environment; its output goes to `out`.
// WaitChild: the exit status, 128 + the signal that ended it, or -1 when it never started; a
// child still running at the limit is killed.
struct ChildRun {
  int pid = -1;
  std::filesystem::path out;
};
ChildRun StartChild(const std::string& filter, const std::map<std::string, std::string>& env,
                    const std::filesystem::path& out);
int WaitChild(const ChildRun& child, std::chrono::milliseconds limit = std::chrono::seconds(120));
std::string ReadText(const std::filesystem::path& p);

}  // namespace pc::e2e
