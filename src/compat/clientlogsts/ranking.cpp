/*
 * Finds out which log store connects fastest and remembers the answer. RankLogstores first looks
 * in cache_ under the list's fingerprint; on a miss ProbeAll runs one thread per store and
 * orderByRtt turns the times into list positions. The cache holds positions, not stores, which
 * works because the fingerprint follows the list's order. mu_ guards the cache and is released
 * while probing, so two callers with the same list may both probe.
 */
#include "compat/clientlogsts/ranking.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>

#include "compat/clientlogsts/own_log.h"
#include "compat/clientlogsts/tls_probe.h"

namespace pc::clientlogsts {
namespace {

// The probes of one ranking. One stuck in a name lookup is not waited for beyond the limit: it
// finishes on its own and writes into the board it shares.
struct ProbeBoard {
  std::mutex mu;
  std::condition_variable done_cv;
  std::vector<rttResult> results;
  size_t done = 0;
};

}  // namespace

// Name is not part of the key: a renamed store keeps its cached rank, and the caller gets the new
// name because stores are picked from the list it passed.
std::string logstoresFingerprint(const Logstores& stores) {
  std::string out;
  for (size_t i = 0; i < stores.size(); ++i) {
    const auto& s = stores[i];
    if (i) out += ';';
    out += s.Endpoint + "|" + s.Project + "|" + s.Logstore + "|" + s.RegionId;
  }
  return out;
}

// Times of 40 ms, a failure and 25 ms give {2, 0}.
std::vector<size_t> orderByRtt(const std::vector<rttResult>& results) {
  std::vector<rttResult> ok;
  for (const auto& r : results) {
    if (!r.Err) ok.push_back(r);
  }
  std::stable_sort(ok.begin(), ok.end(), [](const rttResult& a, const rttResult& b) {
    return a.Rtt != b.Rtt ? a.Rtt < b.Rtt : a.Idx < b.Idx;
  });
  std::vector<size_t> order;
  for (const auto& r : ok) order.push_back(r.Idx);
  return order;
}

Ranker::Ranker(Options options) : options_(Resolved(std::move(options))) {}

std::vector<rttResult> Ranker::ProbeAll(const transport::CallCtx& ctx, const Logstores& stores) {
  auto limit = std::chrono::steady_clock::now() + kProbeLimit;
  if (ctx.deadline && *ctx.deadline < limit) limit = *ctx.deadline;
  transport::CallCtx probe_ctx{ctx.log, ctx.stop, limit};

  // Shared ownership lets a detached probe write its result after ProbeAll has returned.
  auto board = std::make_shared<ProbeBoard>();
  board->results.resize(stores.size());
  std::vector<std::thread> probes;
  for (size_t i = 0; i < stores.size(); ++i) {
    // The slot counts as failed until its probe overwrites it, so a store whose probe misses the
    // limit drops out of the order.
    board->results[i] = {i, 0, errs::New("probe did not finish")};
    // The captures are by value because the thread may outlive this call and its list.
    probes.emplace_back([board, i, store = stores[i], probe_ctx, trust = options_.trust_pem,
                         extra = options_.extra_trust_pem] {
      ShipperScope own;
      auto rtt = probeTLSRtt(probe_ctx, store.Endpoint, trust, extra);
      if (rtt) {
        processInfo("clientlogsts probe ok name=%s rtt=%dms", store.Name, *rtt);
      } else {
        processWarn("clientlogsts probe fail name=%s endpoint=%s err=%v", store.Name, store.Endpoint, rtt.error());
      }
      std::lock_guard lk(board->mu);
      board->results[i] = {i, rtt.value_or(0), rtt ? nullptr : rtt.error()};
      ++board->done;
      board->done_cv.notify_all();
    });
  }
  std::unique_lock lk(board->mu);
  // Each probe ends itself at the limit; the grace covers only a name lookup that does not.
  const bool all = board->done_cv.wait_until(lk, limit + std::chrono::milliseconds(500),
                                             [&] { return board->done == stores.size(); });
  // Copied under the lock, since late probes may still write to the board.
  auto results = board->results;
  lk.unlock();
  for (auto& p : probes) {
    if (all) p.join();
    else p.detach();
  }
  return results;
}

std::expected<Logstores, errs::Error> Ranker::RankLogstores(const transport::CallCtx& ctx, const Logstores& stores) {
  if (stores.empty()) return std::unexpected(errs::New("empty logstores"));
  if (stores.size() == 1) return stores;
  const std::string fingerprint = logstoresFingerprint(stores);
  auto pick = [&](const std::vector<size_t>& order) {
    Logstores out;
    for (size_t idx : order) {
      if (idx < stores.size()) out.push_back(stores[idx]);
    }
    return out;
  };
  {
    std::lock_guard lk(mu_);
    auto it = cache_.find(fingerprint);
    if (it != cache_.end() && it->second.expireAt > options_.now_unix_ms() && !it->second.order.empty()) {
      return pick(it->second.order);
    }
  }

  auto order = orderByRtt(ProbeAll(ctx, stores));
  if (order.empty()) {
    processWarn("clientlogsts all logstore probes failed count=%d", stores.size());
    return std::unexpected(errs::New("all logstore probes failed"));
  }
  {
    std::lock_guard lk(mu_);
    // The five minutes run from the end of the probing. A failed round is not stored, so the next
    // call probes again.
    cache_[fingerprint] = {order, options_.now_unix_ms() + kRankCacheMs};
  }
  Logstores ranked = pick(order);
  processInfo("clientlogsts pick name=%s endpoint=%s candidates=%d", ranked.front().Name, ranked.front().Endpoint,
              stores.size());
  return ranked;
}

}  // namespace pc::clientlogsts
