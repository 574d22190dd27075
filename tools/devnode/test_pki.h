// The development PKI made by scripts/make_test_pki in the build tree.
#pragma once

#include <optional>
#include <string>

namespace pc::devnode {

struct TestPki {
  std::string dir;
  std::string ca_pem, server_cert_pem, server_key_pem;
  std::string other_ca_pem, other_server_cert_pem, other_server_key_pem;
  std::string client_cert_pem, client_key_pem;
  std::string p12_path, p12_password;
  std::string discovery_secret;  // signing secret of the development configuration

  // From `dir` (default: the build tree's set); nullopt when a file is missing.
  static std::optional<TestPki> Load(std::string dir = PC_TEST_PKI_DIR);
};

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace pc::devnode
