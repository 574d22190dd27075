/*
 * Computes min * factor^n, optionally jittered, and holds it between the two bounds; Duration
 * feeds it a shared atomic counter.
 */
#include "pkg/util/backoff.h"

#include <cmath>
#include <random>

namespace pc::util {
namespace {

double Uniform01() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace

Nanos Backoff::ForAttempt(double n) const {
  const Nanos lo = Min > Nanos::zero() ? Min : kBackoffDefaultMin.Get();
  const Nanos hi = Max > Nanos::zero() ? Max : kBackoffDefaultMax.Get();
  if (lo >= hi) return hi;
  const double factor = Factor > 0 ? Factor : 2;
  const double minf = static_cast<double>(lo.count());
  // With 100 ms and factor 2, attempt 3 gives 800 ms; attempt 7 gives 12.8 s, cut to a 10 s bound.
  double d = minf * std::pow(factor, n);
  // Jitter picks a point between the lower bound and the computed delay.
  if (Jitter) d = minf + Uniform01() * (d - minf);
  // Beyond the range of a 64-bit count the delay is the upper bound.
  if (!(d < 9223372036854775807.0)) return hi;
  Nanos out(static_cast<int64_t>(d));
  if (out < lo) return lo;
  if (out > hi) return hi;
  return out;
}

Nanos Backoff::Duration() {
  uint64_t n = attempt_.fetch_add(1);
  return ForAttempt(static_cast<double>(n));
}

}  // namespace pc::util
