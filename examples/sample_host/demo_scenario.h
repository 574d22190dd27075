// What the host takes from the development node's scenario file: the node to search for, the
// account to sign in with, and the peer to write to.
#pragma once

#include <optional>
#include <string>

namespace sample_host {

struct DemoSetup {
  std::string nodeId;
  std::string email;
  std::string password;
  std::string accountId;
  std::string peerId;
};

// The first account with an e-mail and a password and the first peer; none (and a message on
// standard error) when the file cannot be read or lacks either.
std::optional<DemoSetup> ReadDemoSetup(const std::string& path);

}  // namespace sample_host
