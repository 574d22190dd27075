/*
 * Loads a directory of test certificates, keys and secrets into memory as one set, all or nothing:
 * the first file that cannot be opened ends the load with nullopt.
 */
#include "tools/devnode/test_pki.h"

#include <fstream>
#include <sstream>

namespace pc::devnode {

std::optional<std::string> ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as stored, with no newline translation. An empty file gives an
  // empty string, not nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<TestPki> TestPki::Load(std::string dir) {
  TestPki p;
  p.dir = dir;
  struct Item {
    const char* name;
    // Points into the local p, so the table is only good until p is returned.
    std::string* out;
  } items[] = {{"ca.crt", &p.ca_pem},
               {"server.crt", &p.server_cert_pem},
               {"server.key", &p.server_key_pem},
               {"other-ca.crt", &p.other_ca_pem},
               {"other-server.crt", &p.other_server_cert_pem},
               {"other-server.key", &p.other_server_key_pem},
               {"client.crt", &p.client_cert_pem},
               {"client.key", &p.client_key_pem},
               {"client.p12.pass", &p.p12_password},
               {"discovery.secret", &p.discovery_secret}};
  for (auto& it : items) {
    auto v = ReadFile(dir + "/" + it.name);
    if (!v) return std::nullopt;
    *it.out = std::move(*v);
  }
  // The bundle is passed on as a path; unlike the files in the table, it is not opened here.
  p.p12_path = dir + "/client.p12";
  return p;
}

}  // namespace pc::devnode
