/*
 * Repeats a request after a short wait when its connection failed in a passing way and a second
 * send can do no harm. DoWithTransientRetry drives this: it builds and sends a request, lets
 * MayRetry judge the error, waits and builds anew. MayRetry weighs the kind of failure against the
 * method and whether some of the request may have gone out. The functions share no state; delays,
 * sleeper and reporting come in through RetryHooks.
 */
#include "compat/platform/transport/retry.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "compat/platform/transport/send_error.h"
#include "compat/platform/transport/text_error.h"
#include "vylog/vylog.h"

namespace pc::transport {

// Nothing notifies the local condition variable, so only the time limit or the stop token ends the
// wait. The predicate is constantly false, which makes a spurious wakeup go back to waiting.
bool InterruptibleSleep(std::chrono::milliseconds d, const CallCtx& ctx) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  std::stop_token stop = ctx.stop;
  cv.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

bool IsTransientDialError(const errs::Error& err) {
  if (!err) return false;
  if (auto se = errs::As<SendError>(err); se && se->facts().timeout) return true;
  if (errs::Is(err, errs::DeadlineExceeded())) return true;
  std::string text = errs::Text(err);
  // The marks are in lower case, so "Connection reset by peer" matches only after this step.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 6> kMarks = {"no route to host",   "network is unreachable",
                                                            "network is down",    "connection reset",
                                                            "broken pipe",        "socket is not connected"};
  return std::any_of(kMarks.begin(), kMarks.end(), [&](std::string_view m) { return text.find(m) != std::string::npos; });
}

bool IsIdempotentMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "PUT" || m == "DELETE";
}

bool MayRetry(const HttpRequest& req, const errs::Error& err) {
  if (!IsTransientDialError(err)) return false;
  if (IsIdempotentMethod(req.method)) return true;
  // For other methods, such as POST, an error without a SendError does not tell whether bytes went
  // out, so it counts as not repeatable.
  auto se = errs::As<SendError>(err);
  return se && !se->facts().written;
}

std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000) {
    // Adding 1000 keeps leading zeros: 1050 ms leaves 50, "1050" loses its first digit, and "050"
    // is trimmed to give "1.05s".
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + "s";
}

std::expected<HttpResponse, errs::Error> DoWithTransientRetry(const CallCtx& ctx, const BuildFn& build,
                                                              const SendFn& send,
                                                              const std::function<void()>& before_retry,
                                                              const RetryHooks& hooks) {
  auto req = build();
  if (!req) return std::unexpected(req.error());
  auto resp = send(*req);
  int attempt = 0;
  for (auto delay : hooks.delays) {
    // Checked before each delay, so two delays allow at most three sends, and the last result is
    // returned whatever it is.
    if (resp || !MayRetry(*req, resp.error())) return resp;
    ++attempt;
    if (hooks.on_retry) {
      hooks.on_retry(ctx, *req, attempt, DurationText(delay), resp.error());
    } else {
      vylog::Error(ctx.log, "platform-http error",
                   WrapPrefix("attempt=" + std::to_string(attempt) + " delay=" + DurationText(delay), resp.error()),
                   {"method", req->method, "url", req->url, "stage", "transient_retry"});
    }
    if (before_retry) before_retry();
    // A cancel during the wait replaces the connection error, so the caller sees the cancellation.
    if (!hooks.sleep(delay, ctx)) {
      return std::unexpected(NewSendError("context canceled", {.canceled = true}, errs::Canceled()));
    }
    req = build();
    if (!req) return std::unexpected(req.error());
    resp = send(*req);
  }
  return resp;
}

}  // namespace pc::transport
