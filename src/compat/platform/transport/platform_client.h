// The JSON client of a node's platform HTTP API over mutual TLS: identity headers on every
// request, quick retries of transient connection failures, envelope decoding and the mapping of
// every failure onto an HTTPError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/pki/tls_config.h"
#include "compat/platform/transport/call_ctx.h"
#include "compat/platform/transport/curl_client.h"
#include "compat/platform/transport/envelope.h"
#include "compat/platform/transport/headers.h"
#include "compat/platform/transport/http_error.h"
#include "compat/platform/transport/retry.h"

namespace pc::transport {

// Writes the client identity and the extra headers of a call into a request's headers.
using OutgoingHeaderApplier = std::function<void(Headers& headers, const ExtraHeaders& extra)>;
// Only "tid" and "atk" from the extras, then every other non-blank extra; no fixed identity.
// Stands in until the client-identity applier is installed.
void BasicOutgoingHeaders(Headers& headers, const ExtraHeaders& extra);

struct PlatformClientOptions {
  std::function<pki::TLSOutcome()> tls = &pki::TLSConfig;
  OutgoingHeaderApplier apply_headers = &BasicOutgoingHeaders;
  std::function<std::string(std::string_view)> sanitize;   // log form of bodies; default logutil::SanitizePayload
  std::function<void(int64_t code)> note_envelope_code;    // sees every non-zero envelope code
  RetryHooks retry;
  std::chrono::milliseconds timeout{30000};
  long max_connections = 32;
  std::chrono::seconds idle_close{90};
};

// What a platform call gives: the envelope when the answer decoded, and the failure if any. A
// refused request (non-zero code) has both.
struct PlatformResult {
  std::optional<RsimEnvelope> envelope;
  errs::Error err;
  std::string body{};  // the answer's bytes, kept only by doJSONText
  bool ok() const { return !err; }
};

class PlatformClient {
 public:
  explicit PlatformClient(PlatformClientOptions options = {});

  PlatformResult PostJSON(const CallCtx& ctx, std::string_view base_url, std::string_view path,
                          const nlohmann::json& body, const ExtraHeaders& extra = {});
  // Any method; without a body nothing is sent and no content type is set.
  PlatformResult doJSON(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                        std::string_view path, const nlohmann::json* body, const ExtraHeaders& extra = {});
  // As doJSON for a body that is JSON text already, sent as it is, and with the answer's bytes
  // kept in the result: for callers that must hand values on exactly as written, numbers beyond
  // 64 bits included, which a decoded value cannot hold.
  PlatformResult doJSONText(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                            std::string_view path, const std::string* body, const ExtraHeaders& extra = {});

  // Drops the shared client (its idle connections close once running requests let go of it).
  void ResetHTTPClient();

  // Replace a seam; meant for start-up, before calls run.
  void SetOutgoingHeaderApplier(OutgoingHeaderApplier fn);
  void SetPayloadSanitizer(std::function<std::string(std::string_view)> fn);
  void SetEnvelopeCodeHook(std::function<void(int64_t)> fn);

 private:
  std::shared_ptr<const CurlClient> Shared();
  PlatformResult Send(const CallCtx& ctx, std::string_view method, std::string_view base_url, std::string_view path,
                      std::optional<std::string> payload, const ExtraHeaders& extra, bool keep_body);
  PlatformResult Finish(const CallCtx& ctx, const std::string& method, const std::string& url, std::string_view path,
                        std::expected<HttpResponse, errs::Error> resp, bool keep_body);
  std::string LogBody(std::string_view path, std::string_view body) const;

  PlatformClientOptions options_;
  mutable std::shared_mutex mu_;  // guards client_ and the replaceable seams
  std::shared_ptr<const CurlClient> client_;
};

// Requests and answers of the path carry what users wrote: every client logs their bodies by size
// only ("[withheld: N bytes]"). Registered by the area that owns the path, before it calls it.
void WithholdBodiesFromLog(std::string_view path);

// The process-wide client and its calls.
PlatformClient& DefaultPlatformClient();
PlatformResult PostJSON(const CallCtx& ctx, std::string_view base_url, std::string_view path,
                        const nlohmann::json& body, const ExtraHeaders& extra = {});
PlatformResult doJSON(const CallCtx& ctx, std::string_view method, std::string_view base_url, std::string_view path,
                      const nlohmann::json* body, const ExtraHeaders& extra = {});
PlatformResult doJSONText(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                          std::string_view path, const std::string* body, const ExtraHeaders& extra = {});
void ResetHTTPClient();

// The shared TLS transport other clients of the node use (messaging HTTP API): the process-wide
// mutual-TLS configuration with the platform client's limits.
CurlClientOptions MutualTLSClientOptions(const pki::TLSOutcome& tls);

}  // namespace pc::transport
