// Orders the permitted log stores by how fast a TLS connection to each can be set up, and
// remembers the order for five minutes per list.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/clientlogsts/options.h"
#include "compat/discovery/client.h"
#include "tools/errs/errs.h"

namespace pc::clientlogsts {

using Logstores = std::vector<discovery::LogstoreEndpoint>;

inline constexpr std::chrono::seconds kProbeLimit{3};
inline constexpr int64_t kRankCacheMs = 5 * 60 * 1000;

// Endpoint|Project|Logstore|RegionId of each store, joined with ";" in list order.
std::string logstoresFingerprint(const Logstores& stores);

struct rttResult {
  size_t Idx = 0;
  int64_t Rtt = 0;  // milliseconds
  errs::Error Err;
};
// The positions of the successful probes, fastest first; equal times keep list order.
std::vector<size_t> orderByRtt(const std::vector<rttResult>& results);

class Ranker {
 public:
  explicit Ranker(Options options);

  // Errors: "empty logstores", "all logstore probes failed". A list of one comes back unprobed;
  // stores whose probe failed are left out.
  std::expected<Logstores, errs::Error> RankLogstores(const transport::CallCtx& ctx, const Logstores& stores);

 private:
  struct rttCacheEntry {
    std::vector<size_t> order;
    int64_t expireAt = 0;  // Unix milliseconds
  };
  std::vector<rttResult> ProbeAll(const transport::CallCtx& ctx, const Logstores& stores);

  Options options_;
  std::mutex mu_;
  std::map<std::string, rttCacheEntry> cache_;
};

}  // namespace pc::clientlogsts
