/*
 * Reads a JSON scenario file into a DemoSetup, taking the first usable entry of each list; a
 * failure gives a message on standard error and an empty optional.
 */
#include "demo_scenario.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sample_host {

std::optional<DemoSetup> ReadDemoSetup(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || !j.is_object()) {
    std::fprintf(stderr, "sample_host: scenario %s cannot be read as JSON\n", path.c_str());
    return std::nullopt;
  }
  DemoSetup s;
  s.nodeId = j.value("nodeId", std::string());
  // Skips entries lacking either credential: of {"email":"a"} and {"email":"b","password":"p"} the
  // second is taken. Its accountId falls back to userId, then to empty.
  for (const auto& a : j.value("accounts", nlohmann::json::array())) {
    if (!a.is_object() || a.value("email", "").empty() || a.value("password", "").empty()) continue;
    s.email = a.value("email", "");
    s.password = a.value("password", "");
    s.accountId = a.value("accountId", a.value("userId", ""));
    break;
  }
  for (const auto& p : j.value("peers", nlohmann::json::array())) {
    if (p.is_object() && !p.value("userId", "").empty()) {
      s.peerId = p.value("userId", "");
      break;
    }
  }
  // The password needs no test here, because the loop sets email only together with a non-empty
  // password.
  if (s.nodeId.empty() || s.email.empty() || s.peerId.empty()) {
    std::fprintf(stderr, "sample_host: scenario %s needs a nodeId, an account with e-mail and password, and a peer\n",
                 path.c_str());
    return std::nullopt;
  }
  return s;
}

}  // namespace sample_host
