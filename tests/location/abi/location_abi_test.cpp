// The library through its five exports, loaded with dlopen as a host does, on the fixed provider
// (VYLOC_FIXED) or without any location service; the system bus points at a socket that does not
// exist. The host polls every 10 ms.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VyLocation.h"

// Defined in a C source file that includes the public header. Linking this test therefore requires
// that the header was accepted by a C compiler.
extern "C" int vylocHeaderIsC(void);
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Carries the path of the result file to the child. Its presence also tells a process that it is
// the child.
constexpr const char* kResultEnv = "VYLOC_ABI_RESULT";
constexpr auto kPollEvery = 10ms;
// Bounds each wait so that a request that never finishes fails the test instead of hanging it.
constexpr auto kPollLimit = 30s;

// An empty result means this is the parent process, where the scenarios skip themselves.
std::string resultFile() {
  const char* r = std::getenv(kResultEnv);
  return r ? r : "";
}

// Runs LocationScenario.<name> in a child process with `vylocFixed` (unset when empty); true when it ran
// and passed.
bool runScenario(const std::string& name, const std::string& vylocFixed) {
  // The process id keeps test runs that overlap apart. A leftover file is removed first, since its
  // existence later counts as proof that the scenario passed.
  fs::path result = fs::temp_directory_path() / ("vyloc-abi-" + name + "-" + std::to_string(::getpid()));
  fs::remove(result);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Inherited values are dropped, so the child sees just the ones added below, or no VYLOC_FIXED
    // at all when vylocFixed is empty.
    if (entry.starts_with("VYLOC_FIXED=") || entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) continue;
    envs.push_back(entry);
  }
  envs.push_back(std::string(kResultEnv) + "=" + result.string());
  envs.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (fs::temp_directory_path() / "vyloc-no-bus-here").string());
  if (!vylocFixed.empty()) envs.push_back("VYLOC_FIXED=" + vylocFixed);
  std::vector<char*> envp;
  // These pointers refer to the strings inside envs, so envs must not grow or change from here
  // until the spawn.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child is this same test program, started again with a filter that selects a single
  // scenario. A fresh process gives each scenario its own untouched library state.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LocationScenario." + name;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // An exit code of 0 is not enough, because a skipped test or a filter that matches nothing also
  // exits with 0. The file exists only if the scenario ran to its TearDown without a failure.
  bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(result);
  fs::remove(result);
  return passed;
}

// ---- the host ----

struct Host {
  void* handle = nullptr;
  // The pointer types are taken from the header's declarations, so a changed signature there
  // reaches the calls below at compile time.
  decltype(&vyStartLocation) startLocation = nullptr;
  decltype(&vyTryGetLocation) tryGetLocation = nullptr;
  decltype(&vyLocationAuthStatus) authStatus = nullptr;
  decltype(&vyStartLocationAuth) startAuth = nullptr;
  decltype(&vyTryGetLocationAuth) tryGetAuth = nullptr;

  bool load() {
    // RTLD_NOW resolves the library's function references at once, so an unresolved one fails here
    // rather than in the middle of a scenario.
    handle = dlopen(VYLOC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    startLocation = reinterpret_cast<decltype(startLocation)>(dlsym(handle, "vyStartLocation"));
    tryGetLocation = reinterpret_cast<decltype(tryGetLocation)>(dlsym(handle, "vyTryGetLocation"));
    authStatus = reinterpret_cast<decltype(authStatus)>(dlsym(handle, "vyLocationAuthStatus"));
    startAuth = reinterpret_cast<decltype(startAuth)>(dlsym(handle, "vyStartLocationAuth"));
    tryGetAuth = reinterpret_cast<decltype(tryGetAuth)>(dlsym(handle, "vyTryGetLocationAuth"));
    return startLocation && tryGetLocation && authStatus && startAuth && tryGetAuth;
  }
};

// The odd starting values show whether an output was written: a result of 0 or a real coordinate
// cannot be mistaken for them.
struct Outcome {
  bool done = false;
  int32_t err = -7;
  double lat = -7.5;
  double lng = -7.5;
  std::chrono::milliseconds elapsed{0};
};

// Starts a request and polls until it reports 1 or the poll limit passes, in which case done stays
// false. The elapsed time is taken from before the start call and includes the wait until the next
// poll, so it can exceed the request's own duration but not fall short of it.
Outcome locate(Host& host, int32_t timeoutMs) {
  Outcome o;
  auto started = Clock::now();
  host.startLocation(timeoutMs);
  while (Clock::now() - started < kPollLimit) {
    if (host.tryGetLocation(&o.err, &o.lat, &o.lng) == 1) {
      o.done = true;
      break;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  o.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return o;
}

// {done, granted}
std::pair<bool, int32_t> authorise(Host& host) {
  host.startAuth();
  int32_t granted = -7;
  // The sleep sits in the loop's step, so the first poll follows the start call directly.
  for (auto started = Clock::now(); Clock::now() - started < kPollLimit; std::this_thread::sleep_for(kPollEvery)) {
    if (host.tryGetAuth(&granted) == 1) return {true, granted};
  }
  return {false, granted};
}

// ---- scenarios (run only inside a child) ----

class LocationScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, which is why it
    // checks the result file name again.
    if (resultFile().empty()) GTEST_SKIP() << "runs in a child process";
    ASSERT_TRUE(host.load()) << dlerror();
  }
  void TearDown() override {
    // HasFailure also covers a failed load in SetUp, so that case leaves no file and the parent
    // reports a failure.
    if (!resultFile().empty() && !HasFailure()) std::ofstream(resultFile()) << "passed";
  }
  Host host;
};

TEST_F(LocationScenario, GrantedFix) {
  Outcome o = locate(host, 5000);
  ASSERT_TRUE(o.done);
  EXPECT_EQ(o.err, 0);
  EXPECT_EQ(o.lat, 52.52);
  EXPECT_EQ(o.lng, 13.405);
  EXPECT_GE(o.elapsed, 250ms);  // the permission after 50 ms, then the fix after 200 ms
  EXPECT_EQ(host.authStatus(), 0);
  EXPECT_EQ(authorise(host), std::make_pair(true, 1));
}

TEST_F(LocationScenario, TimeOuts) {
  // Never early. How late depends on the machine's scheduling, so it is not judged here: the
  // coordinator's own tests hold the time-out to the millisecond on a test clock.
  struct Row {
    int32_t timeoutMs;
    std::chrono::milliseconds atLeast;
  };
  for (Row row : {Row{1000, 1000ms}, Row{2500, 2500ms}}) {
    SCOPED_TRACE(row.timeoutMs);
    Outcome o = locate(host, row.timeoutMs);
    ASSERT_TRUE(o.done);
    EXPECT_EQ(o.err, 3);
    // The output began as -7.5, so a 0 shows that a time-out writes the coordinates too.
    EXPECT_EQ(o.lat, 0);
    EXPECT_GE(o.elapsed, row.atLeast);
  }
}

TEST_F(LocationScenario, WithoutConfiguration) {
  Outcome before;
  // With no request started, polling already reads as finished, with error 2 and zero coordinates.
  EXPECT_EQ(host.tryGetLocation(&before.err, &before.lat, &before.lng), 1);
  EXPECT_EQ(before.err, 2);
  EXPECT_EQ(before.lat, 0);
  EXPECT_EQ(before.lng, 0);
  int32_t granted = -7;
  EXPECT_EQ(host.tryGetAuth(&granted), 1);
  EXPECT_EQ(granted, 0);
  // Null outputs are skipped, not written.
  EXPECT_EQ(host.tryGetLocation(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(host.tryGetAuth(nullptr), 1);

  // The request's own time-out is far beyond the poll limit: only "no location service" ends it.
  Outcome o = locate(host, 60000);
  ASSERT_TRUE(o.done);
  EXPECT_EQ(o.err, 2);
  EXPECT_EQ(o.lat, 0);
  EXPECT_EQ(host.authStatus(), 1);
  EXPECT_EQ(authorise(host), std::make_pair(true, 0));
}

TEST_F(LocationScenario, StaysLoadedWhenTheHostClosesIt) {
  // The parent sets a fix delay of 300 ms, so the close normally falls while this request is still
  // open.
  host.startLocation(5000);
  ASSERT_EQ(dlclose(host.handle), 0);  // the dispatcher thread runs on
  // Looks up all five functions again. A library loaded afresh would know of no request and report
  // error 2 at once, instead of the 0 expected below.
  ASSERT_TRUE(host.load()) << dlerror();
  Outcome o;
  // If the limit passes without an answer, err is still -7 and the check below fails.
  for (auto started = Clock::now(); Clock::now() - started < kPollLimit; std::this_thread::sleep_for(kPollEvery)) {
    if (host.tryGetLocation(&o.err, &o.lat, &o.lng) == 1) break;
  }
  EXPECT_EQ(o.err, 0);  // the same request, finished: the library kept its state
  EXPECT_EQ(o.lat, 1);
}

// ---- the parent tests ----

TEST(LocationAbi, AGrantedFixIsReportedWithSuccess) {
  EXPECT_TRUE(runScenario("GrantedFix", "status=0;auth=grant;auth_delay_ms=50;fixes=52.52,13.405,25;fix_delay_ms=200"));
}

// Status 4 is an existing permission and no fixes are configured, so updates start but bring
// nothing and only the time-out can end the request.
TEST(LocationAbi, WithoutAFixRequestsTimeOutAfterTheirTime) { EXPECT_TRUE(runScenario("TimeOuts", "status=4")); }

TEST(LocationAbi, WithoutAnyConfigurationNoPositionIsMadeUp) { EXPECT_TRUE(runScenario("WithoutConfiguration", "")); }

TEST(LocationAbi, TheLibraryStaysLoadedWhileItsThreadRuns) {
  EXPECT_TRUE(runScenario("StaysLoadedWhenTheHostClosesIt", "status=4;fixes=1,2,3;fix_delay_ms=300"));
}

TEST(LocationAbi, ExportsExactlyTheFiveFunctions) {
  // Lists the dynamic symbols that the library itself defines, which are the ones a host could
  // look up.
  std::string command = std::string(VYLOC_NM) + " -D --defined-only " + VYLOC_LIBRARY_PATH;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line counts only if it has an address, a type and a name; shorter lines are passed over.
    if (fields >> address >> type >> name) names.push_back(name);
  }
  // Checked before the names, so a failing command is reported as such and not as a wrong list.
  ASSERT_EQ(::pclose(pipe), 0) << command;
  std::sort(names.begin(), names.end());
  // The comparison is exact, so an additional exported symbol fails the test just as a missing one
  // does.
  EXPECT_EQ(names, (std::vector<std::string>{"vyLocationAuthStatus", "vyStartLocation", "vyStartLocationAuth",
                                             "vyTryGetLocation", "vyTryGetLocationAuth"}));
}

TEST(LocationAbi, TheHeaderCompilesAsC) { EXPECT_EQ(vylocHeaderIsC(), 1); }

}  // namespace
