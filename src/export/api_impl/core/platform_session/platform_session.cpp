/*
 * Runs platform calls under a live access token and repeats them when the token has expired. The
 * JSON and text variants differ only in how they send and read the answer; withTokenRefresh
 * decides when to send, wait, refresh or give up. Concurrent calls on one host coordinate through
 * its refresh epoch, which tells a call whether a refresh finished since it began. The device
 * snapshot is separate process-wide state behind its own lock.
 */
#include "export/api_impl/core/platform_session/platform_session.h"

#include <mutex>
#include <shared_mutex>

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/auth/token_session/token_session.h"
#include "export/api_impl/core/platform_session/base/token_codes.h"
#include "vylog/vylog.h"

namespace pc::api_impl::platform_session {
namespace {

// An error that carries no HTTP error is not an expiry, so it never starts a refresh.
bool IsExpired(const errs::Error& err) {
  auto he = transport::AsHTTPError(err);
  return he && he->Code == kTokenExpired;
}

std::shared_mutex g_device_mu;
// Never destroyed: tasks still running while the process exits read it.
DeviceSnapshot& deviceSlot() {
  static auto* slot = new DeviceSnapshot();
  return *slot;
}

// The token, refresh and retry frame around `send(token)`; `dataOf` reads a successful answer.
template <class Send, class DataOf>
DataResult withTokenRefresh(PlatformSessionHost* host, std::string_view operationId, const Send& send,
                            const DataOf& dataOf) {
  if (!host) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  if (liveAccessToken(host).empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  if (auto err = token_refresh::waitTokenRefreshIfNeededFor(host)) return std::unexpected(err);
  // Read before the token. A refresh finishing in between then shows as a changed epoch; in the
  // opposite order an old token could be paired with the new epoch and cause a needless second
  // refresh.
  uint64_t epoch = token_refresh::getTokenRefreshEpochFor(host);

  // Reads the token anew for each send, because a refresh replaces it and a sign-out can remove it
  // between attempts.
  auto sendLive = [&]() -> std::optional<transport::PlatformResult> {
    const std::string token = liveAccessToken(host);
    if (token.empty()) return std::nullopt;
    return send(token);
  };
  // Ends the call. A first expiry does not come here, so the session handler sees it only once no
  // retry is left.
  auto finish = [&](const transport::PlatformResult& r) -> DataResult {
    if (!r.err) return dataOf(r);
    token_session::handlePlatformHTTPErrorOn(host, r.err);
    return std::unexpected(r.err);
  };
  auto notLoggedIn = [] { return std::unexpected(errcode::New(errcode::kNotLoggedIn)); };

  auto r = sendLive();
  if (!r) return notLoggedIn();
  if (!r->err || !IsExpired(r->err)) return finish(*r);

  if (const uint64_t now = token_refresh::getTokenRefreshEpochFor(host); now != epoch) {
    // Another task refreshed meanwhile: the call only needs the new token. Should that one be
    // refused too, the refresh below must run rather than count the finished one as ours.
    epoch = now;
    r = sendLive();
    if (!r) return notLoggedIn();
    if (!r->err || !IsExpired(r->err)) return finish(*r);
  }

  // Passing the epoch lets the single flight tell a refresh that finished after it from one still
  // needed.
  if (auto refreshErr = token_refresh::refreshTokenSingleFlightSince(operationId, host, epoch)) {
    // A dead credential cannot be refreshed again, so the session handler is told and the caller
    // gets the refresh error.
    if (refreshCredentialDeadCode(refreshErr).found) {
      token_session::handlePlatformHTTPErrorOn(host, refreshErr);
      return std::unexpected(refreshErr);
    }
    vylog::Warn(nullptr, "refresh token failed, ignore logout", refreshErr, {"tid", std::string(operationId)});
    // Other refresh failures leave the session alone; the caller gets the expiry error of the last
    // send.
    return std::unexpected(r->err);
  }
  r = sendLive();
  if (!r) return notLoggedIn();
  return finish(*r);
}

}  // namespace

DataResult doPlatformAuthWithRefresh(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                     std::string_view operationId, std::string_view method, std::string_view path,
                                     const std::optional<nlohmann::json>& body) {
  return withTokenRefresh(
      host, operationId,
      [&](const std::string& token) { return callPlatformJSONOn(ctx, host, operationId, token, method, path, body); },
      [](const transport::PlatformResult& r) -> DataResult { return DataBytes(r); });
}

DataResult doPlatformAuthWithRefreshText(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                         std::string_view operationId, std::string_view method,
                                         std::string_view path, const std::optional<std::string>& body) {
  return withTokenRefresh(
      host, operationId,
      [&](const std::string& token) { return callPlatformTextOn(ctx, host, operationId, token, method, path, body); },
      [](const transport::PlatformResult& r) -> DataResult { return DataText(r); });
}

DataResult postPlatformAuthOptional(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                    std::string_view operationId, std::string_view path, const nlohmann::json& body) {
  if (!host) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  // The frame checks the token again. If it disappears in between, the result is kNotLoggedIn, not
  // a public POST.
  if (!liveAccessToken(host).empty()) return doPlatformAuthWithRefresh(ctx, host, operationId, "POST", path, body);
  return postPlatformPublicFrom(ctx, host, operationId, path, body);
}

void SetDeviceSnapshot(DeviceSnapshot snapshot) {
  std::unique_lock lk(g_device_mu);
  deviceSlot() = std::move(snapshot);
}

DeviceSnapshot currentDeviceSnapshot() {
  std::shared_lock lk(g_device_mu);
  // The copy is made before the lock is released, so a later SetDeviceSnapshot cannot change what
  // the caller holds.
  return deviceSlot();
}

}  // namespace pc::api_impl::platform_session
