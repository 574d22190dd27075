/*
 * Sets up a user context against a development node and records what comes out of it: log lines,
 * listener events, thread names and open database files. The recorders append under a mutex and
 * signal a condition variable, while tests count entries or wait for a total, with kGuard as the
 * limit. SetUp has to come first, because MakeContext() needs the running node's address and TLS
 * material. Entries are kept for the whole test, so waiting for something new means waiting for
 * the earlier count plus one.
 */
#include "engine_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "compat/platform/identity.h"
#include "devnode_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::omb_rix_sdk::testing {
namespace {

// Shared by the sign-ins made through LoginAndConnect, so TearDown can search the log for it. A
// test that passes its own token to Login falls outside that search.
constexpr std::string_view kToken = "tok-SECRET-38";

template <class Pred>
bool WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred) {
  // The predicate runs with the lock held, so it may read the recorder's list directly. The result
  // is its last value, so an entry that arrives just as the time runs out still counts.
  return cv.wait_for(lock, kGuard, pred);
}

}  // namespace

// ---- logs ------------------------------------------------------------------------------------------

std::shared_ptr<LogWatch> LogWatch::Install() {
  auto w = std::make_shared<LogWatch>();
  // The logger is shared by the whole process, which is why TearDown resets it. Trace level lets
  // even the finest messages reach the hook.
  vylog::Init(vylog::Level::Trace, "test", nullptr, {w});
  return w;
}

errs::Error LogWatch::Fire(const vylog::Entry& entry, std::string_view line) {
  {
    std::lock_guard lock(mu_);
    // Runs on whichever thread logs. The line is copied so that the entry does not depend on the
    // caller's buffer.
    lines_.emplace_back(entry.Message, std::string(line));
  }
  cv_.notify_all();
  return nullptr;
}

size_t LogWatch::Count(std::string_view msg) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  // The comparison is made before the addition, so each match adds 1. Messages must be equal as a
  // whole: "readPump" does not count "readPump start".
  for (const auto& [m, line] : lines_) n += m == msg;
  return n;
}

bool LogWatch::WaitFor(std::string_view msg, size_t n) const {
  std::unique_lock lock(mu_);
  // Entries from before the call count too. With one match already stored, n = 1 returns at once
  // and n = 2 waits for the next.
  return WaitOn(cv_, lock, [&] {
    size_t c = 0;
    for (const auto& [m, line] : lines_) c += m == msg;
    return c >= n;
  });
}

// Entries are only appended, so positions stay valid and comparing two of them tells which message
// came first.
int LogWatch::IndexOf(std::string_view msg) const {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].first == msg) return static_cast<int>(i);
  }
  return -1;
}

// Searches the line as written, not just the message, so it also finds text that only the line
// carries.
bool LogWatch::AnyLineContains(std::string_view text) const {
  std::lock_guard lock(mu_);
  for (const auto& [m, line] : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

size_t LogWatch::CountContaining(std::string_view msg, std::string_view text) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [m, line] : lines_) n += m == msg && line.find(text) != std::string::npos;
  return n;
}

bool LogWatch::WaitForContaining(std::string_view msg, std::string_view text, size_t n) const {
  std::unique_lock lock(mu_);
  return WaitOn(cv_, lock, [&] {
    size_t c = 0;
    for (const auto& [m, line] : lines_) c += m == msg && line.find(text) != std::string::npos;
    return c >= n;
  });
}

std::vector<std::string> LogWatch::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [m, line] : lines_) out.push_back(line);
  return out;
}

// ---- listeners -------------------------------------------------------------------------------------

void RecordingConnListener::Add(std::string e) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

// Compares whole entries. Failures are stored with their code, for example "OnConnectFailed:7", so
// the bare name "OnConnectFailed" finds none of them.
size_t RecordingConnListener::Count(std::string_view event) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
}

bool RecordingConnListener::WaitCount(std::string_view event, size_t n) const {
  std::unique_lock lock(mu_);
  return WaitOn(cv_, lock, [&] { return static_cast<size_t>(std::count(events_.begin(), events_.end(), event)) >= n; });
}

void RecordingConversationListener::OnConversationChanged(const std::string& list) {
  {
    std::lock_guard lock(mu_);
    changed_.push_back(list);
  }
  cv_.notify_all();
}

// Returns a copy made under the lock, so the caller can go through it while new events arrive.
std::vector<std::string> RecordingConversationListener::Changed() const {
  std::lock_guard lock(mu_);
  return changed_;
}

bool RecordingConversationListener::WaitChanged(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitOn(cv_, lock, [&] { return changed_.size() >= n; });
}

// ---- threads and files -----------------------------------------------------------------------------

std::vector<std::string> ThreadsWithTag(const std::string& tag) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    // Linux keeps at most 15 characters of a thread name here, so tag, dash and role must fit into
    // that. A thread that ends between listing and reading gives an empty name, which matches
    // nothing.
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    // Position 0 makes this a prefix test, and the dash closes the tag: "e1" does not pick up
    // "e12-rpump".
    if (name.rfind(tag + "-", 0) == 0) out.push_back(name);
  }
  return out;
}

// Polls, because states such as thread names have nothing to signal a change. `pred` runs at least
// once, and the time is looked at only after it has failed.
bool WaitUntil(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

bool WaitNoThreadsWithTag(const std::string& tag) {
  // Threads that were joined are gone at once; this only covers the kernel's bookkeeping.
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!ThreadsWithTag(tag).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

bool HasThread(const std::string& tag, std::string_view role) {
  for (const auto& name : ThreadsWithTag(tag)) {
    if (name == tag + "-" + std::string(role)) return true;
  }
  return false;
}

std::vector<std::string> OpenDatabaseFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // The links under /proc/self/fd hold absolute paths, so a relative `dir` would never match.
  const std::string db = (std::filesystem::absolute(dir) / "Ombrix_v32.db").string();
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    auto target = std::filesystem::read_symlink(fd.path(), lec);
    // A descriptor closed since the listing has no link left to read.
    if (lec) continue;
    const std::string t = target.string();
    if (t == db || t == db + "-wal" || t == db + "-shm" || t == db + "-journal") out.push_back(t);
  }
  return out;
}

// ---- the fixture -----------------------------------------------------------------------------------

void EngineTest::SetUp() {
  logs = LogWatch::Install();
  std::string err;
  ASSERT_TRUE(node.Start(&err)) << err;
  platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/pc-engine-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // Not created here: the sign-in makes it, and a test can put something else in its place first.
  // TearDown removes the parent with everything in it.
  dataDir = std::filesystem::path(tmpl) / "database";
}

void EngineTest::TearDown() {
  // Contexts sign out while the node still runs. One that is already signed out is left unchanged,
  // so tests may sign out themselves.
  for (auto& uc : made) (void)uc->LogoutLocal(ccontext::Context::Background());
  made.clear();
  node.Stop();
  // Searched only after the sign-outs and the node's stop, so that their lines are covered as
  // well.
  EXPECT_FALSE(logs->AnyLineContains(kToken)) << "the access token reached a log line";
  if (HasFailure()) {
    for (const auto& line : logs->Lines()) std::fprintf(stderr, "%s", line.c_str());
  }
  vylog::ResetToDefault();
  std::filesystem::remove_all(dataDir.parent_path());
}

ccontext::IMConfig EngineTest::Config() {
  ccontext::IMConfig c;
  c.SystemType = "pc";
  c.PlatformID = 5;
  c.WsAddr = node.wss().url() + "/msg_gateway";
  // Both addresses are read when the context is made, so a test that needs another `apiAddr` sets
  // it before MakeContext().
  c.ApiAddr = apiAddr;
  c.DataDir = dataDir.string();
  c.LogLevel = 5;
  return c;
}

std::shared_ptr<UserContext> EngineTest::MakeContext(const std::function<void(UserContextOptions&)>& tweak) {
  UserContextOptions o;
  auto tls = devnode_fixture::TlsFrom(node.pki());
  // `tls` is captured by value, so the factory stays usable after MakeContext() has returned.
  o.newLongConn = [tls](const std::string& tag) {
    return interaction::NewDefaultLongConn({.tls = tls, .clock = {}, .threadTag = tag});
  };
  // Comes after the defaults, so a test can replace the connection factory too.
  if (tweak) tweak(o);
  auto uc = UserContext::New(std::move(o));
  uc->InitResources();
  EXPECT_TRUE(uc->InitSDK(Config(), connListener));
  // Keeps the context for the sign-out in TearDown. A test that calls UserContext::New() itself
  // has to add its context here.
  made.push_back(uc);
  return uc;
}

ccontext::ContextPtr EngineTest::OpCtx(const std::shared_ptr<UserContext>& uc) const {
  // Derived from the current Context(), which a sign-out ends and replaces. Call this for each
  // operation and do not keep the result across a sign-out.
  return ccontext::WithOperationID(uc->Context(), "op-38");
}

void EngineTest::LoginAndConnect(const std::shared_ptr<UserContext>& uc, const std::string& user) {
  // Counted before Login, since the connection may be up by the time it returns. On a second
  // sign-in the count is 1 and the wait is for 2.
  const size_t before = logs->Count("long conn establish success");
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  ASSERT_EQ(uc->Login(OpCtx(uc), user, std::string(kToken)), nullptr);
  ASSERT_TRUE(logs->WaitFor("long conn establish success", before + 1));
}

}  // namespace pc::omb_rix_sdk::testing
