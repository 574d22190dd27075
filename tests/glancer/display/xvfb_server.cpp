/*
 * Starts Xvfb as a child process and owns it until the destructor has ended and collected it. Two
 * pipes report back to Start: one tells whether the exec worked, the other brings the display
 * number, which the server picks itself. Its error output goes to an unlinked temporary file, read
 * only to explain a stop that came before the number. Start settles the exec first and then waits
 * for the number under a time limit.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace glancer::testing {

namespace {

// Generous: a loaded two-core machine may take seconds to bring the server up.
constexpr auto kStartLimit = std::chrono::seconds(60);

// The -1 makes a second call on the same variable do nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The last line the server wrote to its error output, to say why it stopped.
std::string LastLine(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  // The rewind is needed because this descriptor shares its offset with the server's error output,
  // where it stands behind the last write.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "Xvfb exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "Xvfb ended by signal " + std::to_string(WTERMSIG(status));
  return "Xvfb stopped";
}

// Runs in the forked child and leaves only by exec or _exit, which skips the exit handlers and
// buffered output inherited from the test process.
[[noreturn]] void ExecServer(pid_t parent, int displayFd, int errorLogFd, int execErrorFd) {
  // The server goes with the test process even when that dies without cleaning up.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no signal would come; a changed parent id reveals
  // that.
  if (::getppid() != parent) ::_exit(127);
  const int keptDisplayFd = ::dup(displayFd);  // without close-on-exec: the server writes to it
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(devNull, STDOUT_FILENO);
  ::dup2(errorLogFd, STDERR_FILENO);
  const std::string fdText = std::to_string(keptDisplayFd);
  // The screen size must agree with kScreenWidth and kScreenHeight, from which tests compute
  // positions. -noreset keeps the server from resetting whenever its last client leaves, as when
  // one test's probe closes before the next opens.
  const char* const argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24", "-br",
                              "-nolisten", "tcp", "-noreset", nullptr};
  ::execvp(argv[0], const_cast<char* const*>(argv));
  const int err = errno;
  (void)!::write(execErrorFd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::Start() {
  int displayPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};
  if (::pipe2(displayPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  char logName[] = "/tmp/glancer-xvfb-XXXXXX";
  int errorLog = ::mkostemp(logName, O_CLOEXEC);
  if (errorLog < 0) return std::unexpected(std::string("error log: ") + std::strerror(errno));
  ::unlink(logName);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) ExecServer(parent, displayPipe[1], errorLog, execPipe[1]);
  // While this process held the write ends, the reads below would never see end of file.
  CloseFd(displayPipe[1]);
  CloseFd(execPipe[1]);

  // Ends a server that is still running and collects it (a collected one gives ECHILD, harmless).
  auto fail = [&](std::string reason, bool running) -> std::unexpected<std::string> {
    if (running) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    CloseFd(displayPipe[0]);
    CloseFd(execPipe[0]);
    CloseFd(errorLog);
    return std::unexpected(std::move(reason));
  };

  // The exec pipe closes on a successful exec and carries errno when it failed.
  int execError = 0;
  ssize_t n;
  while ((n = ::read(execPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  // End of file also comes when the child left before the exec; the display pipe then ends too and
  // the loop below reports it.
  if (n == sizeof execError) return fail(std::string("cannot run Xvfb: ") + std::strerror(execError), false);

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // The number may come in pieces and is complete only at its newline: "1" and then "2\n" make 12.
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("no display number after " + std::to_string(kStartLimit.count()) + " s", true);
    pollfd pfd{displayPipe[0], POLLIN, 0};
    // A timeout or an interrupted wait goes round again, where the time left is worked out anew,
    // so the limit is not extended.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    n = ::read(displayPipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::string reason = ExitText(status);
      if (const std::string last = LastLine(errorLog); !last.empty()) reason += ": " + last;
      // Already collected for its status, so it must not be killed: the process id may belong to
      // another process by now.
      return fail(std::move(reason), false);
    }
    number.append(buffer, static_cast<size_t>(n));
  }
  CloseFd(displayPipe[0]);
  CloseFd(execPipe[0]);
  CloseFd(errorLog);
  number.pop_back();
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::~XvfbServer() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waits for the actual end, so no zombie stays behind; a signal only restarts the wait.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace glancer::testing
