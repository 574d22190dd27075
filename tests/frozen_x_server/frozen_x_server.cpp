/*
 * Start claims a display number by binding its abstract socket, then hands that descriptor and an
 * eventfd to a constructor that launches the thread running Serve. The thread accepts clients and
 * keeps their descriptors open without reading or writing, counting them under mu_ so that a test
 * in WaitForConnections wakes. Close ends the thread through the eventfd, joins it and only then
 * closes the descriptors.
 */
#include "frozen_x_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace pc::x11test {
namespace {

// Far above the numbers Xvfb -displayfd hands out from 0, so the two never meet.
constexpr int kFirstDisplay = 700;
constexpr int kLastDisplay = 999;

// Binds the abstract socket of display `number`; -1 with errno when taken or failing.
int ListenAsDisplay(int number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  // Every byte the length covers belongs to an abstract name, so it must end at the last
  // character. For display 700 the name has 19 characters, which gives 2 + 1 + 19 = 22 on Linux.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
    // close may change errno, and Start reads it to choose between the next number and giving up.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<FrozenXServer>, std::string> FrozenXServer::Start() {
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
    const int fd = ListenAsDisplay(number);
    if (fd >= 0) {
      return std::unique_ptr<FrozenXServer>(new FrozenXServer(fd, wakeFd, ":" + std::to_string(number)));
    }
    if (errno != EADDRINUSE) {
      const std::string reason = std::string("listen: ") + std::strerror(errno);
      ::close(wakeFd);
      return std::unexpected(reason);
    }
  }
  ::close(wakeFd);
  return std::unexpected("no free display number");
}

FrozenXServer::FrozenXServer(int listenFd, int wakeFd, std::string display)
    : listenFd_(listenFd), wakeFd_(wakeFd), display_(std::move(display)) {
  server_ = std::thread([this] { Serve(); });
}

FrozenXServer::~FrozenXServer() {
  Close();
  ::close(wakeFd_);
}

void FrozenXServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake is looked at first, so a waiting client cannot delay the end.
    if (fds[1].revents != 0) return;
    const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mu_);
    connections_.push_back(connection);
    ++acceptedCount_;
    accepted_.notify_all();
  }
}

size_t FrozenXServer::Accepted() const {
  std::lock_guard lock(mu_);
  return acceptedCount_;
}

bool FrozenXServer::WaitForConnections(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return accepted_.wait_for(lock, limit, [&] { return acceptedCount_ >= count; });
}

void FrozenXServer::Close() {
  {
    // The lock is released before the join below: Serve takes mu_ to record a connection, and
    // holding it here could block both threads for good.
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  if (server_.joinable()) server_.join();
  ::close(listenFd_);
  std::lock_guard lock(mu_);
  for (int fd : connections_) ::close(fd);
  connections_.clear();
}

}  // namespace pc::x11test
