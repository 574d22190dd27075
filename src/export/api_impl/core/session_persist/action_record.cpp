#include "export/api_impl/core/session_persist/action_record.h"

#include <chrono>
#include <mutex>
#include <string>

#include "compat/kv/kv.h"
#include "compat/session/records.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::session_persist {
namespace {

// Reports arriving together would otherwise read the same list and keep only one new record.
std::mutex g_action_mu;

// The list and each record add two levels around a payload, which may itself be as deep as any
// outside JSON: reading the list with less would drop every record for one deep payload.
constexpr size_t kActionListDepth = jsonx::kMaxDepth + 2;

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
  session::Json raw = jsonx::ParseTree<session::Json>(body);
  if (raw.is_discarded()) return;  // the stored list stays as it was

  const std::string key = "log:" + ActionAccountOf(activeHost);
  std::lock_guard lk(g_action_mu);
  session::Json list = session::Json::array();
  if (auto stored = kv::GetBytes(kv::kScopeActionRecord, key)) {
    session::Json parsed = jsonx::ParseTree<session::Json>(*stored, kActionListDepth);
    if (parsed.is_array()) list = std::move(parsed);
  }
  // Built member by member: an initializer list would copy the payload's whole tree.
  session::Json record = session::Json::object();
  record["tId"] = session::TrimSpace(operationId);
  record["payload"] = std::move(raw);
  record["recordTime"] = NowUnixMillis();
  list.push_back(std::move(record));
  if (list.size() > kMaxActionRecords) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxActionRecords));
  }
  (void)kv::PutBytes(kv::kScopeActionRecord, key, list.dump(-1, ' ', false, session::Json::error_handler_t::replace));
}

}  // namespace pc::api_impl::session_persist
