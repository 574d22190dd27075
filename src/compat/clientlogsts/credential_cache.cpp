/*
 * Hands out a log-service credential by trying memory, then the persisted copy, then a remote
 * fetch. Whatever does not return early ends in the same fetch, whose result is checked for
 * remaining lifetime before it replaces both copies. The lock covers only the memory copy and is
 * not held during storage or network work, so callers may overlap; the single-flight group joins
 * their fetches.
 */
#include "compat/clientlogsts/credential_cache.h"

#include <mutex>

#include "compat/clientlogsts/own_log.h"
#include "compat/clientlogsts/persisted_credential.h"
#include "compat/platform/env.h"
#include "tools/text/text.h"

namespace pc::clientlogsts {
namespace {

// One key for all callers, so a running fetch is joined whatever product and version are passed.
constexpr const char* kFetchKey = "fetch";

}  // namespace

const errs::Error& ErrNoCredential() {
  // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
  static const auto* e = new errs::Error(errs::New("clientlogsts: no credential"));
  return *e;
}

CredentialCache::CredentialCache(Options options) : options_(Resolved(std::move(options))) {}

// Copies under a shared lock, so the caller can go on with its copy while another thread replaces
// the original.
std::optional<discovery::ClientLogStsData> CredentialCache::MemoryCopy() const {
  std::shared_lock lk(mu_);
  return memory_;
}

void CredentialCache::SetMemory(std::optional<discovery::ClientLogStsData> data) {
  std::unique_lock lk(mu_);
  memory_ = std::move(data);
}

bool CredentialCache::WaitForFetchWaiters(int n, std::chrono::milliseconds limit) {
  return fetches_.WaitForWaiters(kFetchKey, n, limit);
}

std::expected<discovery::ClientLogStsData, errs::Error> CredentialCache::EnsureCredential(
    const transport::CallCtx& ctx, std::string_view product, std::string_view version) {
  const int64_t now = options_.now_unix_ms();
  // A stale memory copy leads straight to the fetch without a look at the store: with 20 minutes
  // left, 1200000 is not above 1800000.
  if (auto memory = MemoryCopy()) {
    const int64_t remain = memory->ExpirationAt - now;
    if (remain > kMemoryFreshMs) {
      processInfo("clientlogsts ensure memory hit remainMs=%d", remain);
      return std::move(*memory);
    }
    processInfo("clientlogsts ensure memory stale remainMs=%d, refresh", remain);
  } else if (auto stored = loadFromKV()) {
    const int64_t remain = stored->ExpirationAt - now;
    if (remain > kUsableMs) {
      // Kept in memory even when due for a refresh: with 10 minutes left it is stored here, yet
      // the fetch below still runs.
      SetMemory(*stored);
      if (remain > kMemoryFreshMs) {
        processInfo("clientlogsts ensure kv hit remainMs=%d", remain);
        return std::move(*stored);
      }
      processInfo("clientlogsts ensure kv stale remainMs=%d, refresh", remain);
    } else {
      processWarn("clientlogsts ensure kv expired remainMs=%d, delete", remain);
      deleteFromKV();
      SetMemory(std::nullopt);
    }
  } else {
    processInfo("clientlogsts ensure no cache, fetch");
  }

  // A stale copy is not used when the fetch fails: the caller backs off and asks again.
  auto fetched = fetchRemote(ctx, product, version);
  if (!fetched) return fetched;
  // The clock is read again because the fetch may have taken a while, and `now` would overstate
  // the time left.
  const int64_t fresh_now = options_.now_unix_ms();
  const int64_t remain = fetched->ExpirationAt - fresh_now;
  // With 25 seconds left, 25000 is within the 30000 limit, so the result is refused and neither
  // copy is touched.
  if (remain <= kUsableMs) {
    processWarn("clientlogsts ensure fetched already expired expirationAt=%d now=%d", fetched->ExpirationAt,
                fresh_now);
    return std::unexpected(ErrNoCredential());
  }
  SetMemory(*fetched);
  saveToKV(*fetched);
  processInfo("clientlogsts ensure refreshed remainMs=%d logstores=%d", remain, fetched->Logstores.size());
  return fetched;
}

CredentialCache::Fetched CredentialCache::fetchRemote(const transport::CallCtx& ctx, std::string_view product,
                                                      std::string_view version) {
  // A blank product falls back to the platform's own product id.
  std::string query_product = text::IsBlank(product) ? platform::GetProductId() : std::string(product);
  const std::string device_type = discovery::MapDeviceType(platform::GetMachPlat());
  const std::string ver(version);
  processInfo("clientlogsts fetch begin product=%s deviceType=%s ver=%s", query_product, device_type, ver);
  auto outcome = fetches_.Do(kFetchKey, [&]() -> Fetched {
    // A standard exception becomes an ordinary error value, so it reaches the callers like any
    // other failed fetch.
    try {
      return options_.discovery->GetClientLogSts(ctx, query_product, device_type, ver);
    } catch (const std::exception& e) {
      return std::unexpected(errs::New(e.what()));
    }
  });
  if (!outcome.value) {
    processWarn("clientlogsts fetch fail err=%v shared=%v", outcome.value.error(), outcome.shared);
    return std::move(outcome.value);
  }
  processInfo("clientlogsts fetch ok shared=%v expirationAt=%d remainMs=%d logstores=%d", outcome.shared,
              outcome.value->ExpirationAt, outcome.value->ExpirationAt - options_.now_unix_ms(),
              outcome.value->Logstores.size());
  return std::move(outcome.value);
}

}  // namespace pc::clientlogsts
