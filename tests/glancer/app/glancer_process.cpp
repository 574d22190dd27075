/*
 * Runs the program as a child process whose standard error comes back through a pipe. The
 * constructor prepares the arguments and environment, forks and executes; after that PumpUntil
 * does the work, in turn testing the caller's condition, reading output into lines_ and polling
 * for the exit. There is no background thread, so lines_ and status_ advance only while a caller
 * is inside PumpUntil or one of the waits built on it.
 */
#include "glancer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace glancer::testing {

namespace {

// Long enough to see a line as soon as it is written, short enough to notice the exit promptly.
constexpr int kReadWaitMs = 10;

}  // namespace

GlancerProcess::GlancerProcess(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Names given in `environment` are left out even when their value is empty; the next loop adds
    // back just those with a value, which is how an empty one removes a variable.
    if (!environment.contains(text.substr(0, text.find('=')))) envText.push_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) envText.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  // The pointers refer into envText, so it must not grow from here on. All of this is built before
  // the fork, leaving the child with system calls alone.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{GLANCER_PROGRAM};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  stderr_ = pipeFds[0];
}

GlancerProcess::~GlancerProcess() {
  // Once the exit is collected the system may give the id to another process, so it is no longer
  // signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (stderr_ >= 0) ::close(stderr_);
}

void GlancerProcess::ReadAvailable(int waitMs) {
  if (stderr_ < 0) return;
  pollfd pfd{stderr_, POLLIN, 0};
  if (::poll(&pfd, 1, waitMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    ::close(stderr_);
    stderr_ = -1;
    return;
  }
  partial_.append(buffer, static_cast<size_t>(n));
  // A read may end in mid-line: "ab\ncd" yields the line "ab" and leaves "cd" in partial_ for the
  // next read.
  for (size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, newline));
    partial_.erase(0, newline + 1);
  }
}

bool GlancerProcess::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (stderr_ >= 0) {
      ReadAvailable(kReadWaitMs);
    } else if (!status_) {
      // Standard error is closed but the process is not yet collected: pause as the read would.
      ::poll(nullptr, 0, kReadWaitMs);
    }
    if (!status_ && pid_ > 0) {
      int status = 0;
      rusage usage{};
      // wait4 collects the exit together with the resource usage, whose ru_maxrss Linux counts in
      // KiB.
      if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        status_ = status;
        peakKiB_ = usage.ru_maxrss;
      }
    }
  }
}

bool GlancerProcess::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  return PumpUntil([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }, limit);
}

std::optional<int> GlancerProcess::WaitForExit(std::chrono::milliseconds limit) {
  // The rest of standard error is read too, so the lines are complete once the exit is seen.
  if (!PumpUntil([&] { return status_.has_value() && stderr_ < 0; }, limit)) return std::nullopt;
  // Death by a signal gives no value, just as a timeout does.
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

void GlancerProcess::Signal(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string GlancerProcess::Output() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text + partial_;
}

}  // namespace glancer::testing
