/*
 * Joins simultaneous requests for one avatar into a single fetch. runAvatarDownload adds the
 * caller to the list of its cache key, and the caller that created the list also starts the task.
 * The task fetches, updates the memo, then takes the whole list out of the table and answers it.
 * The table and its mutex are the shared state; the mutex is held for table work alone, not while
 * fetching or calling back.
 */
#include "export/api_impl/media/avatar_cache/avatar_inflight.h"

#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "export/api_impl/media/avatar_cache/avatar_download.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/avatar_cache/avatar_memo.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::avatar_cache {
namespace {

struct AvatarDownloadWait {
  std::string tId;
  api_intf::RltCallbackPtr cb;
};

struct AvatarInflight {
  std::mutex mu;
  // A key is present exactly while its fetch is pending or running, and its list then has at least
  // one caller.
  std::map<std::string, std::vector<AvatarDownloadWait>, std::less<>> waiting;
};
// Never destroyed: a download may still end while the process exits.
AvatarInflight& avatarInflight() {
  static auto* inflight = new AvatarInflight();
  return *inflight;
}

// Moves the list out and erases the key under one lock. A caller arriving earlier is in the list;
// one arriving later finds no key and starts a new fetch.
std::vector<AvatarDownloadWait> takeAvatarWaiters(const std::string& key) {
  auto& in = avatarInflight();
  std::lock_guard lock(in.mu);
  auto it = in.waiting.find(key);
  if (it == in.waiting.end()) return {};
  auto waiters = std::move(it->second);
  in.waiting.erase(it);
  return waiters;
}

void answerAvatarWaiters(const std::string& key, const std::expected<std::string, errs::Error>& result) {
  // The lock is already released when the loop runs, so a callback may ask for the same avatar
  // again.
  for (const auto& w : takeAvatarWaiters(key)) {
    if (result) {
      api_model::DealRltCallback(w.tId, w.cb, *result, nullptr);
    } else {
      api_model::DealRltCallback(w.tId, w.cb, result.error());
    }
  }
}

// Turns a standard exception into an error, since one escaping the task would leave the waiters
// unanswered and the key blocked.
std::expected<std::string, errs::Error> runAvatarFetch(const core::CoreInstancePtr& inst, const std::string& tId,
                                                       const vymodel::AvatarRef& ref, const std::string& key) {
  std::expected<std::string, errs::Error> result;
  try {
    result = fetchAvatarLocalPath(inst, tId, ref);
  } catch (const std::exception& e) {
    result = std::unexpected(errs::New(e.what()));
  }
  if (result && !result->empty()) {
    persistAvatarLocalPath(key, *result);
  } else {
    removeAvatarLocalPath(key);
  }
  return result;
}

}  // namespace

void runAvatarDownload(const core::CoreInstancePtr& inst, const std::string& tId, const vymodel::AvatarRef& ref,
                       api_intf::RltCallbackPtr cb) {
  if (auto err = requireAvatarRef(ref)) return api_model::DealRltCallback(tId, cb, err);
  const std::string key = avatarCacheKey(ref);
  {
    auto& in = avatarInflight();
    std::lock_guard lock(in.mu);
    // first is true for the caller that inserted the key. If A, B and C ask in turn, A goes on to
    // start the task, while B and C are queued and return.
    auto [it, first] = in.waiting.try_emplace(key);
    it->second.push_back({tId, std::move(cb)});
    if (!first) return;
  }
  // The task holds copies because the caller's references may be gone when it runs. It works with
  // the first caller's instance and id; later callers contribute just their id and callback.
  auto err = executor::Go([inst, tId, ref, key] { answerAvatarWaiters(key, runAvatarFetch(inst, tId, ref, key)); });
  // No task to run the download: everyone who joined meanwhile is told so.
  if (err) answerAvatarWaiters(key, std::unexpected(err));
}

size_t avatarDownloadWaiters(std::string_view cacheKey) {
  auto& in = avatarInflight();
  std::lock_guard lock(in.mu);
  auto it = in.waiting.find(cacheKey);
  return it == in.waiting.end() ? 0 : it->second.size();
}

}  // namespace pc::api_impl::avatar_cache
