/*
 * Helpers for tests that watch the engine from outside: the events it calls back with, its
 * threads, the files it opens or writes, and child runs of this test program. EventLog collects
 * events under a lock and wakes its waiters. The thread, descriptor and executable lookups read
 * /proc, so they need Linux. StartChild reruns this program with a test filter, and WaitChild
 * turns the way the run ended into one number.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pc::e2e {
namespace fs = std::filesystem;

// Takes ownership of text, which must come from malloc, and frees it even when extra is null.
// Parsing happens before the lock is taken, so waiters are held up only for the append. Text that
// is not a JSON object is still logged, without a name.
void EventLog::Callback(void* extra, char* text) {
  Event e;
  e.text = text == nullptr ? std::string() : std::string(text);
  std::free(text);
  auto env = nlohmann::json::parse(e.text, nullptr, false);
  if (env.is_object()) {
    e.name = env.value("message", std::string());
    e.data = env.value("data", std::string());
    // The data member is itself JSON text, so it needs a second parse; on failure the payload is a
    // discarded value and nothing is thrown.
    e.payload = nlohmann::json::parse(e.data, nullptr, false);
  }
  auto* self = static_cast<EventLog*>(extra);
  if (self == nullptr) return;
  {
    std::lock_guard lock(self->mu_);
    self->events_.push_back(std::move(e));
  }
  self->cv_.notify_all();
}

// Scans again from index from after each wake-up, so an event that came before the call is found
// too. The result is a copy, because the vector may move its elements as it grows. An empty pred
// accepts the first event of that name. A given pred runs with the lock held and must not use the
// log; a timeout gives nullopt.
std::optional<Event> EventLog::WaitFor(const std::string& name, const std::function<bool(const Event&)>& pred,
                                       size_t from, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  std::optional<Event> found;
  cv_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i].name == name && (!pred || pred(events_[i]))) {
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

namespace {

// Accepts u, at least one digit, then a dash: u12-net passes, u-net and u12 do not.
bool IsEngineThreadName(const std::string& name) {
  if (name.size() < 3 || name[0] != 'u') return false;
  size_t i = 1;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  return i > 1 && i < name.size() && name[i] == '-';
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and this read, and is then skipped.
    if (std::getline(in, name)) out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::string> EngineThreads() {
  std::vector<std::string> out;
  for (auto& n : ThreadNames()) {
    if (IsEngineThreadName(n)) out.push_back(std::move(n));
  }
  return out;
}

// Returns the names still running, so empty means success. Names must be in the form the kernel
// reports, which cuts them to 15 characters, as EngineThreads gives them.
std::vector<std::string> WaitThreadsEnded(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
  // A joined thread is gone at once; the poll only covers the kernel's bookkeeping. There is no
  // event for a thread's end that a test could wait on.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> left;
    const auto now = ThreadNames();
    for (const auto& n : names) {
      for (const auto& t : now) {
        if (t == n) {
          left.push_back(n);
          break;
        }
      }
    }
    // The deadline is tested after a look at the threads, so even a zero limit checks once.
    if (left.empty() || std::chrono::steady_clock::now() > until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::string> OpenLinksTo(const fs::path& file) {
  std::vector<std::string> out;
  // The links in /proc hold absolute paths, so the given path is made absolute before comparing.
  const std::string db = fs::absolute(file).lexically_normal().string();
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const std::string t = fs::read_symlink(fd.path(), lec).string();
    if (lec) continue;
    if (t == db || t == db + "-wal" || t == db + "-shm" || t == db + "-journal") out.push_back(t);
  }
  return out;
}

std::vector<fs::path> FindFiles(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(dir, ec)) {
    if (f.is_regular_file() && f.path().filename() == name) out.push_back(f.path());
  }
  return out;
}

// A file that cannot be opened reads as empty text.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> ReadFiles(const fs::path& dir, const std::function<bool(const fs::path&)>& pick) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(dir, ec)) {
    if (f.is_regular_file() && pick(f.path())) out[f.path().string()] = ReadText(f.path());
  }
  return out;
}

bool IsLogFile(const fs::path& p) {
  const std::string s = p.string();
  return s.find("/logs/") != std::string::npos || p.extension() == ".log" || p.extension() == ".xlog";
}

// Judges a file by its folder: anything beside both CURRENT and LOCK counts, whatever its own
// name.
bool IsKeyValueFile(const fs::path& p) {
  // LevelDB's files: CURRENT, LOCK, LOG, MANIFEST-*, *.log, *.ldb, *.sst; the folder's name varies.
  return fs::exists(p.parent_path() / "CURRENT") && fs::exists(p.parent_path() / "LOCK");
}

ChildRun StartChild(const std::string& filter, const std::map<std::string, std::string>& env, const fs::path& out) {
  ChildRun run;
  run.out = out;
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once envText is complete, since adding to it could move the strings.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order, so stderr joins the file that stdout has just been pointed at.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0) run.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// waitpid has no time limit, so a thread blocks in it while the caller waits with one. An exit
// code is returned as it is and a signal as 128 plus its number, so a run killed for being late
// gives 137. A child that did not start gives -1.
int WaitChild(const ChildRun& child, std::chrono::milliseconds limit) {
  if (child.pid <= 0) return -1;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  std::thread reaper([&] {
    int st = 0;
    while (::waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu);
    status = st;
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return done; })) ::kill(child.pid, SIGKILL);
  }
  // The join comes after any kill, which lets waitpid return. From here status can be read without
  // the lock.
  reaper.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace pc::e2e
