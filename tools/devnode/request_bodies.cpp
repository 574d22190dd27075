/*
 * Works on a snapshot of the log, so parsing runs outside its lock; exceptions are off, so a
 * malformed body cannot throw.
 */
#include "tools/devnode/request_bodies.h"

namespace pc::devnode {

std::vector<nlohmann::json> JsonBodiesOf(const RequestLog& log, const std::string& path) {
  std::vector<nlohmann::json> out;
  for (const auto& req : log.Snapshot()) {
    if (req.path != path) continue;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : std::move(body));
  }
  return out;
}

}  // namespace pc::devnode
