// Temporary credentials of the log service at the lowest cost: a copy in memory while more than 30
// minutes are left, the persisted copy while more than 30 seconds are left, and otherwise one
// request to the node-search service, shared by every caller waiting at that moment.
#pragma once

#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "compat/clientlogsts/options.h"
#include "compat/clientlogsts/single_flight.h"
#include "compat/discovery/client.h"
#include "tools/errs/errs.h"

namespace pc::clientlogsts {

inline constexpr int64_t kMemoryFreshMs = 30 * 60 * 1000;
inline constexpr int64_t kUsableMs = 30 * 1000;

// "clientlogsts: no credential": the fetched credential has 30 seconds or less left.
const errs::Error& ErrNoCredential();

class CredentialCache {
 public:
  explicit CredentialCache(Options options);

  std::expected<discovery::ClientLogStsData, errs::Error> EnsureCredential(const transport::CallCtx& ctx,
                                                                           std::string_view product,
                                                                           std::string_view version);
  // A deep copy of the memory cache.
  std::optional<discovery::ClientLogStsData> MemoryCopy() const;

  // Waits until `n` callers wait for a running fetch (tests); false when `limit` passed first.
  bool WaitForFetchWaiters(int n, std::chrono::milliseconds limit);

 private:
  using Fetched = std::expected<discovery::ClientLogStsData, errs::Error>;
  Fetched fetchRemote(const transport::CallCtx& ctx, std::string_view product, std::string_view version);
  void SetMemory(std::optional<discovery::ClientLogStsData> data);

  Options options_;
  mutable std::shared_mutex mu_;
  std::optional<discovery::ClientLogStsData> memory_;
  SingleFlight<Fetched> fetches_;
};

}  // namespace pc::clientlogsts
