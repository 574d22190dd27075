// The messaging API's own process-wide HTTPS client: mutual TLS, 10 s per request (connection
// set-up and reading the answer included), up to 32 idle connections closed after 90 s idle.
// Every engine of the process shares it; only resetAPIClient replaces it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "compat/pki/tls_config.h"
#include "compat/platform/transport/curl_client.h"
#include "compat/platform/transport/retry.h"

namespace pc::network {

inline constexpr std::chrono::milliseconds kAPIRequestTimeout{10000};
inline constexpr long kAPIMaxIdleConns = 32;
inline constexpr std::chrono::seconds kAPIIdleConnTimeout{90};

using APIClient = std::shared_ptr<const transport::CurlClient>;

// The client in the slot, built on first use.
APIClient currentAPIClient();
// Builds a new client into the slot; requests already running keep the old one.
void resetAPIClient();
// A client from a fresh copy of the TLS configuration. When that cannot be loaded, every request
// of the client fails at once with the load error and no connection is opened.
APIClient newMTLSAPIClient();

// What the slot builds from and how retries wait. Tests swap these; the engine never does.
struct APIClientSettings {
  std::function<pki::TLSOutcome()> tls = &pki::TLSConfig;
  std::chrono::milliseconds timeout = kAPIRequestTimeout;
  transport::Sleeper retry_sleep = &transport::InterruptibleSleep;
};
// Installs `settings`, empties the slot and returns the settings it replaced.
APIClientSettings SetAPIClientSettingsForTest(APIClientSettings settings);
transport::Sleeper APIRetrySleeper();

}  // namespace pc::network
