// An X server of the test's own: Xvfb on a free display, 1280x1024 at 24 bits with a black root.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace glancer::testing {

class XvfbServer {
 public:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 1024;

  // Starts the server and waits until it takes connections; the error says why it could not.
  static std::expected<std::unique_ptr<XvfbServer>, std::string> Start();
  // Ends the server by its process id.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Such as ":3".
  const std::string& display() const { return display_; }

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

  pid_t pid_;
  std::string display_;
};

}  // namespace glancer::testing
