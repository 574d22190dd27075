// Quick retries of a request whose connection failed in a transient way.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "compat/platform/transport/call_ctx.h"
#include "compat/platform/transport/http_types.h"
#include "tools/errs/errs.h"

namespace pc::transport {

inline constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::milliseconds(400),
                                                             std::chrono::milliseconds(800)};

// Waits `d` unless the call is cancelled first; false when cancelled.
using Sleeper = std::function<bool(std::chrono::milliseconds d, const CallCtx& ctx)>;
bool InterruptibleSleep(std::chrono::milliseconds d, const CallCtx& ctx);

// A timeout (the client's limit, a passed deadline) or a connection that broke: reset, broken
// pipe, no route, network unreachable or down, socket not connected.
bool IsTransientDialError(const errs::Error& err);

// GET, HEAD, OPTIONS, PUT and DELETE may be sent twice without changing the outcome.
bool IsIdempotentMethod(std::string_view method);

// A transient failure may be retried only when the request surely did not reach the server or
// sending it again is harmless.
bool MayRetry(const HttpRequest& req, const errs::Error& err);

struct RetryHooks {
  Sleeper sleep = InterruptibleSleep;
  std::span<const std::chrono::milliseconds> delays = kRetryDelays;
  // Called with (request, attempt, delay text, error) before each retry; logs by default.
  std::function<void(const CallCtx&, const HttpRequest&, int, const std::string&, const errs::Error&)> on_retry;
};

using BuildFn = std::function<std::expected<HttpRequest, errs::Error>()>;
using SendFn = std::function<std::expected<HttpResponse, errs::Error>(const HttpRequest&)>;

// Builds and sends; on a failure that MayRetry allows, retries after each delay (400 ms, 800 ms),
// running `before_retry` first. A build failure is returned at once.
std::expected<HttpResponse, errs::Error> DoWithTransientRetry(const CallCtx& ctx, const BuildFn& build,
                                                              const SendFn& send,
                                                              const std::function<void()>& before_retry,
                                                              const RetryHooks& hooks = {});

// "400ms", "1.2s" — the delay's text form in log lines.
std::string DurationText(std::chrono::milliseconds d);

}  // namespace pc::transport
