// Routes the core's platform calls to a development node over mutual TLS, the way suites that run
// the platform session against the node set it up: fixed client headers, no pause between retries,
// token refreshes without jitter and run on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"

namespace pc::devnode_fixture {

// Installs the callers of both body kinds; the client it made is returned for suites that call it directly.
// `requestLimit` is the client's own limit on a whole request.
inline std::shared_ptr<transport::PlatformClient> UseNodeForPlatformCalls(
    const devnode::TestPki& pki, std::chrono::milliseconds requestLimit = transport::PlatformClientOptions{}.timeout) {
  platform::SetFixedClientHeaders("7", "dev-device", "1.0.0", "3.8.0", "14.0", "mac", "model", "prod-1");
  transport::PlatformClientOptions o;
  o.tls = TlsFrom(pki);
  o.timeout = requestLimit;
  o.apply_headers = [](transport::Headers& h, const transport::ExtraHeaders& extra) {
    platform::Header ph;
    platform::applyOutgoingHeaders(&ph, std::map<std::string, std::string>(extra.begin(), extra.end()));
    for (const auto& [k, v] : ph.entries()) h.Set(k, v);
  };
  o.retry.sleep = [](std::chrono::milliseconds, const transport::CallCtx&) { return true; };
  auto client = std::make_shared<transport::PlatformClient>(std::move(o));
  api_impl::platform_session::SetPlatformCaller(
      [client](const transport::CallCtx& ctx, std::string_view method, std::string_view base, std::string_view path,
               const nlohmann::json* body, const transport::ExtraHeaders& extra) {
        return client->doJSON(ctx, method, base, path, body, extra);
      });
  api_impl::platform_session::SetPlatformTextCaller(
      [client](const transport::CallCtx& ctx, std::string_view method, std::string_view base, std::string_view path,
               const std::string* body, const transport::ExtraHeaders& extra) {
        return client->doJSONText(ctx, method, base, path, body, extra);
      });
  api_impl::token_refresh::SetRefreshJitterSource([](timer::Duration) { return timer::Duration::zero(); });
  api_impl::token_refresh::SetBackgroundRunner([](std::function<void()> fn) { fn(); });
  return client;
}

}  // namespace pc::devnode_fixture
