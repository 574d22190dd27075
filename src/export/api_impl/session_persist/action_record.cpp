/*
 * Appends a reported JSON payload to a list kept per account in the key-value store. Each append
 * reads the stored list, adds one record, trims the oldest ones and writes the whole list back,
 * all under one mutex.
 */
#include "export/api_impl/session_persist/action_record.h"

#include <chrono>
#include <mutex>
#include <string>

#include "compat/kv/kv.h"
#include "compat/session/records.h"

namespace pc::api_impl::session_persist {
namespace {

// Reports arriving together would otherwise read the same list and keep only one new record.
std::mutex g_action_mu;

// The engine's login id comes first, then the host's account id. Without a host, or with both
// blank, records share the list "log:anonymous".
std::string ActionAccountOf(const PlatformSessionHost* host) {
  if (host == nullptr) return "anonymous";
  std::string account = session::TrimSpace(host->EngineLoginUserId());
  if (account.empty()) account = session::TrimSpace(host->AccountId());
  return account.empty() ? std::string("anonymous") : account;
}

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void appendActionRecord(const PlatformSessionHost* activeHost, std::string_view operationId,
                        std::string_view payload) {
  const std::string body = session::TrimSpace(payload);
  if (body.empty()) return;
  // Parsing without exceptions turns bad text into a discarded value, which ends the call before
  // the lock is taken.
  session::Json raw = session::Json::parse(body, nullptr, false);
  if (raw.is_discarded()) return;  // the stored list stays as it was

  const std::string key = "log:" + ActionAccountOf(activeHost);
  std::lock_guard lk(g_action_mu);
  session::Json list = session::Json::array();
  if (auto stored = kv::GetBytes(kv::kScopeActionRecord, key)) {
    // Stored bytes that are not a JSON array count as an empty list, and the write below replaces
    // them.
    session::Json parsed = session::Json::parse(*stored, nullptr, false);
    if (parsed.is_array()) list = std::move(parsed);
  }
  list.push_back(session::Json{{"tId", session::TrimSpace(operationId)},
                               {"payload", std::move(raw)},
                               {"recordTime", NowUnixMillis()}});
  // Records are in order of arrival, so the front holds the oldest; one record over the limit
  // drops exactly one.
  if (list.size() > kMaxActionRecords) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxActionRecords));
  }
  (void)kv::PutBytes(kv::kScopeActionRecord, key, list.dump(-1, ' ', false, session::Json::error_handler_t::replace));
}

}  // namespace pc::api_impl::session_persist
