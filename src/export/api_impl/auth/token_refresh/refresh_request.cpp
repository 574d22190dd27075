// One refresh: the request with back-off, storing the new pair, handing the token to the engine.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/platform_session/base/slot_generation.h"
#include "export/api_impl/core/platform_session/base/token_codes.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "pkg/ccontext/context.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::token_refresh {
namespace {

using session::TrimSpace;

// Guards the replaceable jitter source, which refreshes read while SetRefreshJitterSource may be
// writing it.
std::shared_mutex g_jitter_mu;
// Never destroyed: tasks still running while the process exits read it.
std::function<timer::Duration(timer::Duration)>& jitterSlot() {
  static auto* slot = new std::function<timer::Duration(timer::Duration)>();
  return *slot;
}

// Draws from 0 to `max`, both ends included; `max` must not be negative. The generator is shared
// by all threads and not safe for concurrent use, hence the lock around the draw.
timer::Duration UniformJitter(timer::Duration max) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lk(mu);
  std::uniform_int_distribution<int64_t> dist(0, max.count());
  return timer::Duration(dist(rng));
}

// Blocks until `d` has passed on the clock.
void ClockSleep(const std::shared_ptr<timer::Clock>& clock, timer::Duration d) {
  // Shared with the timer callback, which may still be releasing the mutex when the sleeper
  // returns; on the stack the state could be destroyed under it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto st = std::make_shared<State>();
  auto t = clock->AfterFunc(d, [st] {
    std::lock_guard lk(st->mu);
    st->fired = true;
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  // Testing the flag covers a timer that fired before the wait began as well as spurious wake-ups.
  st->cv.wait(lk, [&] { return st->fired; });
}

// Ends the retry loop on success, on an error that marks the refresh credential as dead, and on
// "not logged in", since repeating the same token cannot help there. Other errors are retried.
bool shouldStopRefreshRetry(const errs::Error& err) {
  if (!err) return true;
  if (platform_session::refreshCredentialDeadCode(err).found) return true;
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) && ce && ce->Code == errcode::kNotLoggedIn;
}

double Seconds(timer::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Attempt 2 waits the base, attempt 3 the base times the factor, attempt 4 the base times the
// factor squared, up to the maximum. The limit is tested in floating point because converting a
// double too large for int64_t is undefined.
timer::Duration refreshBackoffDelay(int attempt) {
  const int exp = std::max(0, attempt - 2);
  const double product = static_cast<double>(kRefreshBackoffBase.count()) * std::pow(kRefreshBackoffFactor, exp);
  if (product > static_cast<double>(std::numeric_limits<int64_t>::max()) ||
      product >= static_cast<double>(kRefreshBackoffMax.count())) {
    return kRefreshBackoffMax;
  }
  return std::max(kRefreshBackoffBase, timer::Duration(static_cast<int64_t>(product)));
}

// The jitter only lengthens the delay, and the sum is capped again, so a delay already at the
// maximum stays there. The source is copied under the lock and called outside it.
timer::Duration addRefreshJitter(timer::Duration d) {
  std::function<timer::Duration(timer::Duration)> source;
  {
    std::shared_lock lk(g_jitter_mu);
    source = jitterSlot();
  }
  timer::Duration j = source ? source(kRefreshJitter) : UniformJitter(kRefreshJitter);
  // Holds an installed source to the same range as the built-in one: a negative answer counts as
  // zero, one that is too large as kRefreshJitter.
  j = std::clamp(j, timer::Duration::zero(), kRefreshJitter);
  return std::min(d + j, kRefreshBackoffMax);
}

// An empty function returns to the uniform random jitter.
void SetRefreshJitterSource(std::function<timer::Duration(timer::Duration)> fn) {
  std::unique_lock lk(g_jitter_mu);
  jitterSlot() = std::move(fn);
}

// Writes just the two tokens when the slot is in the signed-in list, and the whole session when it
// is not. refreshAccessTokenOn calls it inside the slot's generation lock.
errs::Error persistRefreshedTokens(PlatformSessionHost* host, std::string_view accessToken,
                                   std::string_view refreshToken) {
  if (!host) return errcode::New(errcode::kNotLoggedIn);
  const std::string account = platform_session::TokenAccountId(host);
  const std::string node = TrimSpace(host->SelectNodeId());
  bool listed = false;
  // A list that fails to load leaves `listed` false, so it takes the full-save path too.
  if (auto list = session::LoadLoginedList()) {
    for (const auto& e : *list) listed = listed || (TrimSpace(e.NodeId) == node && TrimSpace(e.AccountId) == account);
  }
  if (listed) return session::SaveSlotTokens(node, account, accessToken, refreshToken);
  // The entry went missing while the slot is still signed in (a save that failed earlier): repair it.
  if (auto err = session_persist::persistLoginSession(host, node, account, accessToken, refreshToken,
                                                      host->AccountCache())) {
    vylog::Error(nullptr, "persistRefreshedTokens full session save failed", err,
                 {"nodeId", node, "accountId", account});
  }
  // Reached after a failed full save as well, which is only logged; a failed token save above does
  // go back to the caller.
  return nullptr;
}

// Sends the stored refresh token until an attempt succeeds, fails for good or runs out of time,
// then stores the new pair and passes the access token to the engine. RunSingleFlight calls it
// without holding the gate's lock, since it can block for the whole deadline.
errs::Error refreshAccessTokenOn(std::string_view operationId, PlatformSessionHost* host,
                                 timer::TimePoint deadline) {
  if (!host) return errcode::New(errcode::kNotLoggedIn);
  const std::string tid(operationId);
  const std::string node = TrimSpace(host->SelectNodeId());
  const std::string account = platform_session::TokenAccountId(host);
  // Taken before the request: a sign-out while it runs moves it on.
  const uint64_t generation = platform_session::SlotSessionGeneration(node, account);
  // Read once, so each attempt sends the same refresh token. A missing or blank one ends the
  // refresh before any request.
  auto tokens = session::LoadSlotTokens(node, account);
  const std::string refreshToken = tokens ? TrimSpace(tokens->RefreshToken) : std::string();
  if (refreshToken.empty()) return errcode::New(errcode::kNotLoggedIn);
  const std::string base = TrimSpace(platform_session::hydratedEndpoints(host).PlatformAPI);

  auto clock = timer::DefaultClock();
  // Every attempt's request carries the time left, so one begun near the deadline ends with it;
  // no caller can cancel the refresh otherwise.
  auto [refreshCtx, cancelRefresh] = ccontext::WithDeadline(ccontext::Context::Background(), deadline, clock);
  // Cancels the context on each way out, including early returns and exceptions.
  struct CancelOnExit {
    ccontext::CancelFunc fn;
    ~CancelOnExit() { fn(); }
  } cancelOnExit{cancelRefresh};
  // The placeholder error is always replaced, because the first round has no pause or deadline
  // check in front of its request.
  std::expected<std::string, errs::Error> last = std::unexpected(errs::Error());
  timer::Duration slept{0};
  int attempts = 0;
  bool outOfTime = false;
  for (int n = 1;; ++n) {
    timer::Duration delay{0};
    if (n > 1) {
      delay = addRefreshJitter(refreshBackoffDelay(n));
      // Tested before sleeping: with 3 s left and a 4 s delay the loop stops at once instead of
      // sleeping past the deadline. `last` still holds the previous attempt's error.
      if (clock->Now() + delay >= deadline) {  // the overall deadline ends the retries
        outOfTime = true;
        break;
      }
      ClockSleep(clock, delay);
      slept += delay;
    }
    attempts = n;
    vylog::Info(nullptr, "refreshAccessToken request", {"tid", tid, "attempt", n, "hasWait", Seconds(slept)});
    last = platform_session::postPlatformPublicOn(refreshCtx, tid, node, base, kRefreshPath,
                                                  nlohmann::json{{"refreshToken", refreshToken}});
    const errs::Error err = last ? nullptr : last.error();
    if (shouldStopRefreshRetry(err)) break;
    vylog::Warn(nullptr, "refreshAccessToken request retryable failed", err, {"tid", tid, "attempt", n});
    if (clock->Now() >= deadline) {
      outOfTime = true;
      break;
    }
    // `delay` is the pause taken before this attempt, so the attempt that follows a maximum pause
    // is the last one, even with time left.
    if (delay >= kRefreshBackoffMax) break;
  }
  if (!last) {
    vylog::Warn(nullptr, "refreshAccessToken request failed", last.error(), {"tid", tid, "attempts", attempts});
    // Past the deadline the refresh answers as its waiters do.
    if (outOfTime) return errcode::New(errcode::kNetTransport);
    return last.error();
  }

  std::string access, refresh;
  try {
    // An empty body is read as an empty object, so it ends in the missing-token answer below
    // rather than in a decoding error.
    auto parsed = jsonx::ReadTree(last->empty() ? std::string_view("{}") : std::string_view(*last));
    if (!parsed) return errs::New("refresh answer: undecodable data", {"reason", errs::Text(parsed.error())});
    const nlohmann::json& data = *parsed;
    if (!data.is_object()) return errs::New("refresh answer: data is not an object");
    // An absent or null token leaves the string empty; a value of another type, such as a number,
    // throws and is answered as undecodable by the handler below.
    if (auto it = data.find("accessToken"); it != data.end() && !it->is_null()) access = it->get<std::string>();
    if (auto it = data.find("refreshToken"); it != data.end() && !it->is_null()) refresh = it->get<std::string>();
  } catch (const std::exception& e) {
    return errs::New("refresh answer: undecodable data", {"reason", e.what()});
  }
  access = TrimSpace(access);
  refresh = TrimSpace(refresh);
  // Both tokens are required: an answer with only an access token is refused whole, and the stored
  // pair stays as it was.
  if (access.empty() || refresh.empty()) return errcode::New(errcode::kNotLoggedIn);

  // The pair is stored only while the session it belongs to is still live; the store runs under
  // the slot's lock so a sign-out cannot slip in between the check and the write.
  errs::Error saveErr;
  // Stays false both when the callback is not run and when it finds the session inactive, so the
  // two cases share the answer below.
  bool live = false;
  platform_session::WithSlotGeneration(node, account, generation, [&] {
    if (!host->SessionActive()) return;
    live = true;
    saveErr = persistRefreshedTokens(host, access, refresh);
  });
  if (!live) {
    vylog::Warn(nullptr, "refreshAccessToken dropped: slot signed out meanwhile", nullptr,
                {"tid", tid, "nodeId", node, "accountId", account});
    return errcode::New(errcode::kNotLoggedIn);
  }
  // Returning here keeps the engine from being given a token that could not be saved.
  if (saveErr) {
    vylog::Error(nullptr, "refreshAccessToken save failed", saveErr, {"tid", tid, "nodeId", node});
    return saveErr;
  }
  // Comes after the save, so an error from the reconnect is returned with the new pair already
  // stored. Without an engine user context the refresh is complete at this point.
  if (host->HasEngineUserContext()) {
    if (auto err = longConnDisConn(host, tid, access)) {
      vylog::Warn(nullptr, "refreshAccessToken longConnDisConn failed", err, {"tid", tid});
      return err;
    }
  }
  return nullptr;
}

// The host, token and context checks come first, so a relogin is begun only when a reconnect with
// a usable token follows directly.
errs::Error longConnDisConn(PlatformSessionHost* host, std::string_view operationId, std::string_view accessToken) {
  if (!host) return errcode::New(errcode::kCoreNotReady);
  const std::string token = TrimSpace(accessToken);
  if (token.empty()) return errcode::New(errcode::kNotLoggedIn);
  if (!host->HasEngineUserContext()) return nullptr;
  beginTokenRelogin(host);
  return host->EngineReconnectWithToken(std::string(operationId), token);
}

// Checks the context again because RunSingleFlight may run this later in the background, when the
// user context may be gone; it then does nothing.
void longConnEnsureReadPump(PlatformSessionHost* host, std::string_view operationId) {
  if (!host || !host->HasEngineUserContext()) return;
  vylog::Info(nullptr, "longConnEnsureReadPump", {"tid", std::string(operationId)});
  host->EngineEnsureReadPump(std::string(operationId));
}

}  // namespace pc::api_impl::token_refresh
