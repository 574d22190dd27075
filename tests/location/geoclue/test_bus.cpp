/*
 * Runs dbus-daemon as a child process on a socket in a new temporary directory. The constructor
 * writes the configuration, gives the child a pipe as its standard output and takes the first line
 * printed there as the bus address. Each step that fails leaves a text in failure_ and ends the
 * constructor early, so the destructor cleans up only what was reached.
 */
#include "test_bus.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace vyloc::testing {

namespace {

// Applies to each wait for a byte, not to the whole line.
constexpr int kAddressWaitMs = 20000;

// The allow rules are needed because the daemon by default refuses to let connections own names or
// send method calls.
std::string busConfig(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>custom</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// The first line the daemon writes, or an empty text when it writes none in time.
std::string readLine(int fd, std::string* failure) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kAddressWaitMs);
    if (ready <= 0) {
      *failure = "no address within " + std::to_string(kAddressWaitMs) + " ms";
      return {};
    }
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    // End of file means the daemon has exited. It can show up only because the constructor closes
    // its own copy of the write end before reading.
    if (n <= 0) {
      *failure = "it exited before giving its address";
      return {};
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

TestBus::TestBus() {
  char tmpl[] = "/tmp/vyloc-bus-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    failure_ = std::string("no temporary directory: ") + ::strerror(errno);
    return;
  }
  directory_ = tmpl;
  const std::string config = directory_ + "/bus.conf";
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads the file.
  std::ofstream(config) << busConfig(directory_ + "/bus");

  int out[2];
  if (::pipe(out) != 0) {
    failure_ = std::string("no pipe: ") + ::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string configArg = "--config-file=" + config;
  // With --nofork the spawned process is the daemon itself, so pid_ is the right one to signal and
  // wait for.
  char* argv[] = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                  const_cast<char*>("--nopidfile"), const_cast<char*>("--nosyslog"),
                  const_cast<char*>("--print-address"), nullptr};
  int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    // A failed spawn leaves pid_ unspecified, and the destructor signals any positive value.
    pid_ = -1;
    failure_ = std::string("cannot run dbus-daemon: ") + ::strerror(spawned);
    ::close(out[0]);
    return;
  }
  address_ = readLine(out[0], &failure_);
  ::close(out[0]);
  if (address_.empty() && failure_.empty()) failure_ = "it gave an empty address";
}

TestBus::~TestBus() {
  // Waiting reaps the child and makes sure it is gone before its directory is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

}  // namespace vyloc::testing
