/*
 * Keeps one process-wide set of keys under a mutex, where a key's presence means that its message
 * is claimed. Claiming inserts the key and ending erases it.
 */
#include "export/api_impl/msg/recv_translate/recv_inflight.h"

#include <mutex>
#include <unordered_set>

#include "tools/text/text.h"

namespace pc::api_impl::msg_recv_translate {
namespace {

struct InFlight {
  std::mutex mu;
  std::unordered_set<std::string> keys;
};
// Never destroyed: translation tasks may end while the process exits.
InFlight& inFlight() {
  static auto* s = new InFlight();
  return *s;
}

}  // namespace

// " u1 " and "m7" give "u1:m7". Both functions below build their key here, so a claim and its end
// match despite outer blanks.
std::string recvTranslateInFlightKey(std::string_view userId, std::string_view msgId) {
  std::string key(text::TrimSpace(userId));
  key += ':';
  key += text::TrimSpace(msgId);
  return key;
}

bool tryBeginRecvTranslate(std::string_view userId, std::string_view msgId) {
  if (text::IsBlank(msgId)) return false;
  auto key = recvTranslateInFlightKey(userId, msgId);
  auto& s = inFlight();
  std::lock_guard lock(s.mu);
  // Test and claim are one insertion under the lock, so of two simultaneous callers exactly one
  // gets true.
  return s.keys.insert(std::move(key)).second;
}

void endRecvTranslate(std::string_view userId, std::string_view msgId) {
  const auto key = recvTranslateInFlightKey(userId, msgId);
  auto& s = inFlight();
  std::lock_guard lock(s.mu);
  s.keys.erase(key);
}

}  // namespace pc::api_impl::msg_recv_translate
