// Client of the node-search service: signed GET requests for a node's endpoints, the newest app
// version and the log-shipping credentials. Uses the system trust store (development builds add
// the development server CA, see DefaultClientOptions).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/discovery/signing.h"
#include "compat/pki/appcfg/appcfg.h"
#include "compat/platform/transport/call_ctx.h"
#include "compat/platform/transport/curl_client.h"
#include "tools/errs/errs.h"

namespace pc::discovery {

using transport::CallCtx;

struct Result {
  long HTTP = 0;
  int64_t Code = 0;
  std::string Message;
  nlohmann::ordered_json Data;  // "data" as received; null when absent
};

struct AppVersionData {
  int Platform = 0;
  std::string Version;
  std::string UpdateInfo;
  std::string DownloadUrl;
  bool ForceUpdate = false;
  bool OpenWeb = false;
  std::vector<std::string> Markets;
  std::string FileMd5;
};

struct LogstoreEndpoint {
  std::string Name, Endpoint, Project, Logstore, RegionId;
};

struct ClientLogStsData {
  int64_t Version = 0;
  std::string Provider;
  std::string AccessKeyId;
  std::string AccessKeySecret;  // temporary secret: never logged
  std::string SecurityToken;    // temporary token: never logged
  int64_t ExpirationAt = 0;
  int64_t UpdatedAt = 0;
  std::vector<LogstoreEndpoint> Logstores;
};

// First failure wins: "nil data", "missing sts fields", "invalid expirationAt", "empty logstores",
// "logstores[i] missing endpoint/project/logstore".
errs::Error ValidateClientLogStsData(const ClientLogStsData* data);

// "ios"/"ipad"/"iphone" → "ios", "android" → "android", anything else "desktop".
std::string MapDeviceType(std::string_view platform_name);

struct ClientOptions {
  // The service address and secrets; read on every request. Default: the embedded configuration.
  std::function<config::DiscoveryCfg()> config = &config::Discovery;
  std::string trust_pem;  // empty: the system trust store
  std::string extra_trust_pem;  // roots trusted besides the system store (when `trust_pem` is empty)
  std::chrono::milliseconds timeout{20000};
  std::function<int64_t()> now_unix;  // default: the system clock, in seconds
  RandomSource random = &SystemRandom;
  // Receives the connection trace lines ("discovery-hmac dns/dial/tls/conn ..."); default: info log.
  std::function<void(const CallCtx&, const std::string&)> trace_log;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // GET /discovery?nodeId=<lower-cased>&product=&deviceType=&ver= (blank optional values left out).
  std::expected<Result, errs::Error> Get(const CallCtx& ctx, std::string_view node_id, std::string_view product,
                                         std::string_view device_type, std::string_view ver);
  std::expected<AppVersionData, errs::Error> GetAppVersion(const CallCtx& ctx, int platform, std::string_view version);
  std::expected<ClientLogStsData, errs::Error> GetClientLogSts(const CallCtx& ctx, std::string_view product,
                                                               std::string_view device_type, std::string_view ver);

  // The signed request behind all three.
  std::expected<Result, errs::Error> signedGet(const CallCtx& ctx, std::string_view path, const QueryPairs& pairs,
                                               const std::vector<std::pair<std::string, std::string>>& extra_headers);

 private:
  std::shared_ptr<const transport::CurlClient> Http();

  ClientOptions options_;
  std::shared_mutex mu_;
  std::shared_ptr<const transport::CurlClient> http_;
};

// The process-wide client's options: the embedded configuration and the system trust store. A
// development build also trusts the embedded development server CA, since its configuration names
// the development node's node-search listener, whose certificate that CA signs; verification
// stays on either way.
ClientOptions DefaultClientOptions(bool development_build);

// The process-wide client, made from DefaultClientOptions for this build.
Client& DefaultClient();

}  // namespace pc::discovery

namespace pc::discovery {

std::expected<Result, errs::Error> Get(const CallCtx& ctx, std::string_view node_id, std::string_view product,
                                       std::string_view device_type, std::string_view ver);
std::expected<AppVersionData, errs::Error> GetAppVersion(const CallCtx& ctx, int platform, std::string_view version);
std::expected<ClientLogStsData, errs::Error> GetClientLogSts(const CallCtx& ctx, std::string_view product,
                                                             std::string_view device_type, std::string_view ver);

}  // namespace pc::discovery
