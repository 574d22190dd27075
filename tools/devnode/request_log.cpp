/*
 * Keeps received requests in one vector behind a mutex; readers get copies or counts, and an
 * append wakes the threads waiting for a count.
 */
#include "tools/devnode/request_log.h"

namespace pc::devnode {

void RequestLog::Append(NodeRequest req) {
  {
    std::lock_guard lk(mu_);
    entries_.push_back(std::move(req));
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  cv_.notify_all();
}

std::vector<NodeRequest> RequestLog::Snapshot() const {
  std::lock_guard lk(mu_);
  return entries_;
}

size_t RequestLog::Count() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

size_t RequestLog::CountPath(const std::string& path) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& e : entries_) n += e.path == path;
  return n;
}

bool RequestLog::WaitForCount(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  // The predicate is tested before sleeping, so a count already reached returns true immediately.
  return cv_.wait_for(lk, limit, [&] { return entries_.size() >= n; });
}

void RequestLog::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

std::vector<nlohmann::json> RequestLog::JsonBodies(const std::string& path) const {
  std::vector<nlohmann::json> out;
  // Snapshot locks mu_ itself; holding the non-recursive mutex here would deadlock.
  for (const auto& req : Snapshot()) {
    if (req.path != path) continue;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : body);
  }
  return out;
}

}  // namespace pc::devnode
