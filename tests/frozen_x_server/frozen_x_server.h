// An X server that never answers: a socket under a display name of its own that takes every
// connection and never writes a byte, until it is closed. A client opening the display blocks in
// the connection setup until then, as on a hung server or a dead forwarded display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pc::x11test {

class FrozenXServer {
 public:
  // Listens on the first free display number from :700 (the abstract socket Xlib tries first).
  static std::expected<std::unique_ptr<FrozenXServer>, std::string> Start();
  ~FrozenXServer();
  FrozenXServer(const FrozenXServer&) = delete;
  FrozenXServer& operator=(const FrozenXServer&) = delete;

  // Such as ":700".
  const std::string& display() const { return display_; }
  // The connections taken so far.
  size_t Accepted() const;
  // Waits until at least `count` connections were taken, at most `limit`; whether they were.
  bool WaitForConnections(size_t count, std::chrono::milliseconds limit);
  // Closes every connection taken and the socket: a client blocked on one sees its end at once,
  // and the display no longer opens. Closing twice is harmless.
  void Close();

 private:
  FrozenXServer(int listenFd, int wakeFd, std::string display);
  void Serve();

  const int listenFd_;
  const int wakeFd_;  // an eventfd that ends Serve
  const std::string display_;
  mutable std::mutex mu_;
  std::condition_variable accepted_;
  std::vector<int> connections_;
  size_t acceptedCount_ = 0;
  bool closed_ = false;
  std::thread server_;
};

}  // namespace pc::x11test
