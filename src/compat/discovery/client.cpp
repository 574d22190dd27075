/*
 * Sends signed GET requests to the discovery service and turns the answers into typed data. The
 * public calls collect their parameters and go through signedGet, which reads the configuration,
 * signs, sends, logs the connection phases and unpacks the code, message and data envelope. Get
 * hands that envelope back whatever its status, while GetAppVersion and GetClientLogSts accept
 * just HTTP 200 with code 0 and decode the data strictly. The HTTP client is created on first use
 * and shared by later requests.
 */
#include "compat/discovery/client.h"

#include <mutex>

#include "compat/discovery/errors.h"
#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"
#include "compat/platform/transport/text_error.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::discovery {
namespace {

using OJ = nlohmann::ordered_json;
using transport::Errorf;

int64_t SystemNowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string ErrText(const errs::Error& e) { return e ? errs::Text(e) : "<nil>"; }

// A blank value drops the whole pair, so the parameter is missing from both the URL and the signed
// query.
void AddIfSet(QueryPairs& pairs, const char* key, std::string_view value) {
  std::string v = text::Trimmed(value);
  if (!v.empty()) pairs.emplace_back(key, std::move(v));
}

// Typed members: absent or null keep the default; another kind fails the decoding.
struct Reader {
  // Held by reference: the JSON object must outlive the reader.
  const OJ& o;
  // Set by a failing Get; callers stop at the first failure, so it names the first bad member.
  std::string why;
  // The kind is checked before the conversion because the JSON library converts between numbers
  // and booleans on its own. For an integer member, 3 is accepted while 3.0 and "3" are refused.
  // On failure the output keeps its earlier value.
  template <class T>
  bool Get(const char* key, T* out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    try {
      if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) throw std::runtime_error("not a string");
      } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw std::runtime_error("not a bool");
      } else if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer()) throw std::runtime_error("not an integer");
      }
      *out = it->get<T>();
      return true;
    } catch (const std::exception&) {
      why = std::string("json: cannot unmarshal ") + it->type_name() + " into field " + key;
      return false;
    }
  }
};

std::expected<AppVersionData, std::string> DecodeAppVersion(const OJ& d) {
  if (!d.is_object()) return std::unexpected(std::string("json: cannot unmarshal ") + d.type_name() + " into AppVersionData");
  AppVersionData v;
  Reader r{d, {}};
  if (!r.Get("platform", &v.Platform) || !r.Get("version", &v.Version) || !r.Get("updateInfo", &v.UpdateInfo) ||
      !r.Get("downloadUrl", &v.DownloadUrl) || !r.Get("forceUpdate", &v.ForceUpdate) ||
      !r.Get("openWeb", &v.OpenWeb) || !r.Get("fileMd5", &v.FileMd5)) {
    return std::unexpected(r.why);
  }
  // A missing or null list leaves Markets empty, but a single element that is not a string rejects
  // the whole answer.
  if (auto it = d.find("markets"); it != d.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(std::string("json: cannot unmarshal into field markets"));
    for (const auto& m : *it) {
      if (!m.is_string()) return std::unexpected(std::string("json: cannot unmarshal into field markets"));
      v.Markets.push_back(m.get<std::string>());
    }
  }
  return v;
}

// Checks JSON kinds and nothing else. An absent member keeps its default and passes here;
// ValidateClientLogStsData later decides whether the result is usable.
std::expected<ClientLogStsData, std::string> DecodeClientLogSts(const OJ& d) {
  if (!d.is_object()) {
    return std::unexpected(std::string("json: cannot unmarshal ") + d.type_name() + " into ClientLogStsData");
  }
  ClientLogStsData v;
  Reader r{d, {}};
  if (!r.Get("version", &v.Version) || !r.Get("provider", &v.Provider) || !r.Get("accessKeyId", &v.AccessKeyId) ||
      !r.Get("accessKeySecret", &v.AccessKeySecret) || !r.Get("securityToken", &v.SecurityToken) ||
      !r.Get("expirationAt", &v.ExpirationAt) || !r.Get("updatedAt", &v.UpdatedAt)) {
    return std::unexpected(r.why);
  }
  if (auto it = d.find("logstores"); it != d.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(std::string("json: cannot unmarshal into field logstores"));
    for (const auto& e : *it) {
      if (!e.is_object()) return std::unexpected(std::string("json: cannot unmarshal into LogstoreEndpoint"));
      LogstoreEndpoint l;
      Reader lr{e, {}};
      // Each store has a reader of its own, so a wrong kind in one store fails the whole decoding
      // with that field's name.
      if (!lr.Get("name", &l.Name) || !lr.Get("endpoint", &l.Endpoint) || !lr.Get("project", &l.Project) ||
          !lr.Get("logstore", &l.Logstore) || !lr.Get("regionId", &l.RegionId)) {
        return std::unexpected(lr.why);
      }
      v.Logstores.push_back(std::move(l));
    }
  }
  return v;
}

// Rebuilds the phases of a connection from its timings: lookup, dial, TLS, then the finished
// connection. Output stops at the phase that appears to have failed, and that phase's line carries
// the send error. A sink, when given, receives the lines in place of the logger.
void LogTrace(const CallCtx& ctx, std::string_view path, const transport::ConnTrace& t, const errs::Error& send_err,
              const std::function<void(const CallCtx&, const std::string&)>& sink) {
  auto Info = [&](const CallCtx& c, const std::string& line) {
    if (sink) sink(c, line);
    else vylog::Info(c.log, line);
  };
  std::string p(path);
  // A reused connection had no lookup, dial or handshake of its own, so one line is enough.
  if (t.reused) {
    Info(ctx, "discovery-hmac conn path=" + p + " remote=" + t.remote_ip + ":" +
                             std::to_string(t.remote_port) + " reused=true");
    return;
  }
  // A phase may take 0 ms, so a zero time alone does not prove failure; a successful send settles
  // it. With an address, connect_ms 12, tls_ms 0 and an error, the dial line shows <nil> and the
  // TLS line shows the error.
  const bool connected = !t.remote_ip.empty() && (t.connect_ms > 0 || t.tls_ms > 0 || !send_err);
  // If tls_ms is above zero and the send still failed, the error came after the handshake. None of
  // these lines then shows it, and signedGet's own warning does.
  const bool tls_done = t.tls_ms > 0 || (connected && !send_err);
  std::string addr = t.remote_ip.empty() ? "" : t.remote_ip + ":" + std::to_string(t.remote_port);
  Info(ctx, "discovery-hmac dns path=" + p + " costMs=" + std::to_string(t.dns_ms) + " ips=" + t.remote_ip +
                           " err=" + (t.remote_ip.empty() && send_err ? ErrText(send_err) : "<nil>"));
  // Without a remote address no dial can be described; a send error has then been put on the
  // lookup line.
  if (t.remote_ip.empty()) return;
  Info(ctx, "discovery-hmac dial path=" + p + " network=tcp addr=" + addr + " costMs=" +
                           std::to_string(t.connect_ms) + " err=" + (!connected ? ErrText(send_err) : "<nil>"));
  if (!connected) return;
  Info(ctx, "discovery-hmac tls path=" + p + " costMs=" + std::to_string(t.tls_ms) +
                           " err=" + (!tls_done ? ErrText(send_err) : "<nil>"));
  if (!tls_done) return;
  Info(ctx, "discovery-hmac conn path=" + p + " remote=" + addr + " reused=false");
}

}  // namespace

// Returns null when the data can be used. It needs all three credential fields, a positive expiry
// and at least one store, each with endpoint, project and logstore. It does not compare the expiry
// with the clock, and a store's name and region may be blank.
errs::Error ValidateClientLogStsData(const ClientLogStsData* d) {
  if (!d) return errs::New("nil data");
  if (text::IsBlank(d->AccessKeyId) || text::IsBlank(d->AccessKeySecret) || text::IsBlank(d->SecurityToken)) {
    return errs::New("missing sts fields");
  }
  if (d->ExpirationAt <= 0) return errs::New("invalid expirationAt");
  if (d->Logstores.empty()) return errs::New("empty logstores");
  for (size_t i = 0; i < d->Logstores.size(); ++i) {
    const auto& l = d->Logstores[i];
    if (text::IsBlank(l.Endpoint) || text::IsBlank(l.Project) || text::IsBlank(l.Logstore)) {
      return errs::New("logstores[" + std::to_string(i) + "] missing endpoint/project/logstore");
    }
  }
  return nullptr;
}

// Ignores case and surrounding blanks, so " iPad " gives ios. Empty and unknown names fall through
// to desktop.
std::string MapDeviceType(std::string_view name) {
  std::string n = text::ToLowerAscii(text::TrimSpace(name));
  if (n == "ios" || n == "ipad" || n == "iphone") return "ios";
  if (n == "android") return "android";
  return "desktop";
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // signedGet calls now_unix without a check, so it must be set here. A replacement has to return
  // Unix seconds.
  if (!options_.now_unix) options_.now_unix = &SystemNowUnix;
}

// Once the client exists, callers need just the shared lock. The options are read when it is
// built, by the first request.
std::shared_ptr<const transport::CurlClient> Client::Http() {
  {
    std::shared_lock lk(mu_);
    if (http_) return http_;
  }
  std::unique_lock lk(mu_);
  // Checked again because another thread may have built the client between the two locks; a second
  // one would replace it.
  if (!http_) {
    transport::CurlClientOptions o;
    o.timeout = options_.timeout;
    o.trust_pem = options_.trust_pem;
    o.extra_trust_pem = options_.extra_trust_pem;
    http_ = std::make_shared<const transport::CurlClient>(std::move(o));
  }
  return http_;
}

// The common path of the requests. An error means that nothing usable came back: bad configuration
// or parameter, no nonce, a failed transport, or a 200 whose body cannot be decoded. Other HTTP
// statuses are returned as a Result, so the caller must look at HTTP and Code.
std::expected<Result, errs::Error> Client::signedGet(
    const CallCtx& ctx, std::string_view path, const QueryPairs& pairs,
    const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  // Read for each request, so a changed base URL or secret applies to the next one without a new
  // client.
  config::DiscoveryCfg cfg = options_.config ? options_.config() : config::DiscoveryCfg{};
  std::string base = text::Trimmed(cfg.BaseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string secret = ResolveSecret(cfg.HMACSecret, cfg.HMACSecret2, "1");
  if (base.empty() || secret.empty()) return std::unexpected(ErrConfigEmpty());
  // Refused before anything is sent. The error names the key and leaves out the value.
  for (const auto& [k, v] : pairs) {
    if (!IsSignableValue(v)) return std::unexpected(Errorf(std::string(ErrText(ErrQueryValueInvalid())) + ": " + k,
                                                           ErrQueryValueInvalid()));
  }

  std::string url = base + std::string(path);
  if (!pairs.empty()) url += "?" + EncodeQuery(pairs);
  std::string ts = std::to_string(options_.now_unix());
  auto nonce = NewNonce(options_.random);
  if (!nonce) return std::unexpected(ErrNonceUnavailable());

  transport::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers.Set("X-Discovery-Key-Id", "1");
  req.headers.Set("X-Discovery-Timestamp", ts);
  req.headers.Set("X-Discovery-Nonce", *nonce);
  // The signature covers the method, the path without the base URL, the canonical query, the time
  // and the nonce. The time and nonce must be the very strings put in the headers above, and the
  // extra headers below are not part of the signed input.
  req.headers.Set("X-Discovery-Signature", Sign(secret, "GET", path, CanonicalQuery(pairs), ts, *nonce));
  for (const auto& [k, v] : extra_headers) req.headers.Set(k, v);

  vylog::Info(ctx.log, "discovery-hmac req url=" + url + " path=" + std::string(path));
  transport::ConnTrace trace;
  auto resp = Http()->Send(ctx, req, &trace);
  // Logged before the result is checked, so that a failed send leaves its connection trace too.
  LogTrace(ctx, path, trace, resp ? nullptr : resp.error(), options_.trace_log);
  if (!resp) {
    vylog::Warn(ctx.log, "discovery-hmac transport err=" + ErrText(resp.error()) + " path=" + std::string(path),
                nullptr);
    return std::unexpected(resp.error());
  }
  Result out;
  out.HTTP = resp->status;
  OJ body = jsonx::ParseTree<OJ>(resp->body);
  // A body of plain null counts as decoded and leaves code, message and data at their defaults. An
  // array, a string or broken JSON does not.
  bool decoded = !body.is_discarded() && (body.is_object() || body.is_null());
  if (decoded && body.is_object()) {
    Reader r{body, {}};
    decoded = r.Get("code", &out.Code) && r.Get("message", &out.Message);
    if (decoded) {
      if (auto it = body.find("data"); it != body.end()) out.Data = *it;
    } else {
      out.Code = 0;
      out.Message.clear();
    }
  }
  if (!decoded) {
    // With a 200 an unreadable body is an error. With another status the status itself is the
    // answer: a 502 carrying an HTML page becomes HTTP 502, code 0 and no data.
    if (out.HTTP == 200) return std::unexpected(ErrDecodeFail());
    return Result{out.HTTP, 0, "", nullptr};
  }
  return out;
}

// A status other than 200 is logged as a warning but still returned as a value, not as an error.
std::expected<Result, errs::Error> Client::Get(const CallCtx& ctx, std::string_view node_id, std::string_view product,
                                               std::string_view device_type, std::string_view ver) {
  std::string nid = text::ToLowerAscii(text::TrimSpace(node_id));
  // Unlike the optional parameters, nodeId is sent even when it is empty.
  QueryPairs pairs{{"nodeId", nid}};
  AddIfSet(pairs, "product", product);
  AddIfSet(pairs, "deviceType", device_type);
  AddIfSet(pairs, "ver", ver);
  auto res = signedGet(ctx, "/discovery", pairs, {});
  if (!res) {
    if (errs::Is(res.error(), ErrConfigEmpty())) vylog::Warn(ctx.log, "discovery config empty", nullptr);
    return res;
  }
  if (res->HTTP == 200) {
    vylog::Info(ctx.log, "discovery resp http=200 code=" + std::to_string(res->Code) + " nodeId=" + nid +
                             " data=" + (res->Data.is_null() ? std::string("null") : res->Data.dump()));
  } else {
    vylog::Warn(ctx.log, "discovery http=" + std::to_string(res->HTTP) + " code=" + std::to_string(res->Code) +
                             " msg=" + res->Message + " nodeId=" + nid,
                nullptr);
  }
  return res;
}

std::expected<AppVersionData, errs::Error> Client::GetAppVersion(const CallCtx& ctx, int platform,
                                                                 std::string_view version) {
  // Platform and version travel as headers, so the query that gets signed is empty.
  auto res = signedGet(ctx, "/app-version", {},
                       {{"X-App-Platform", std::to_string(platform)}, {"X-App-Version", text::Trimmed(version)}});
  if (!res) {
    if (errs::Is(res.error(), ErrConfigEmpty())) vylog::Warn(ctx.log, "app-version config empty", nullptr);
    return std::unexpected(res.error());
  }
  const auto& root = ErrAppVersionFailed();
  const std::string http = std::to_string(res->HTTP), code = std::to_string(res->Code);
  // Both must hold. A 200 with code 7 runs down to the general failure at the end, which reports
  // http=200 code=7.
  if (res->HTTP == 200 && res->Code == 0) {
    if (res->Data.is_null()) return std::unexpected(Errorf("app-version failed: empty data", root));
    auto data = DecodeAppVersion(res->Data);
    if (!data) return std::unexpected(Errorf("app-version failed: decode data", root));
    // An answer for another platform is refused even though it decoded correctly.
    if (data->Platform != platform) {
      vylog::Warn(ctx.log, "app-version platform mismatch got=" + std::to_string(data->Platform) +
                               " want=" + std::to_string(platform),
                  nullptr);
      return std::unexpected(Errorf("app-version failed: platform mismatch", root));
    }
    vylog::Info(ctx.log, "app-version ok platform=" + std::to_string(data->Platform) + " version=" + data->Version +
                             " forceUpdate=" + (data->ForceUpdate ? "true" : "false"));
    // The local holds a string as its error type and cannot be returned as it is, so the payload
    // is moved out of it.
    return std::move(*data);
  }
  if (res->HTTP == 401 || res->HTTP == 403) {
    vylog::Warn(ctx.log, "app-version auth http=" + http + " code=" + code + " msg=" + res->Message, nullptr);
    return std::unexpected(Errorf("app-version failed: http=" + http + " code=" + code, root));
  }
  if (res->HTTP == 429) {
    vylog::Warn(ctx.log, "app-version rate limited http=429", nullptr);
    return std::unexpected(Errorf("app-version failed: http=429", root));
  }
  vylog::Warn(ctx.log, "app-version fail http=" + http + " code=" + code + " msg=" + res->Message, nullptr);
  return std::unexpected(Errorf("app-version failed: http=" + http + " code=" + code, root));
}

// Returns credentials and stores that have passed ValidateClientLogStsData. Transport and
// configuration errors come back unchanged; other failures get a text that starts with the
// operation or names the decoding.
std::expected<ClientLogStsData, errs::Error> Client::GetClientLogSts(const CallCtx& ctx, std::string_view product,
                                                                     std::string_view device_type,
                                                                     std::string_view ver) {
  QueryPairs pairs;
  AddIfSet(pairs, "product", product);
  AddIfSet(pairs, "deviceType", device_type);
  AddIfSet(pairs, "ver", ver);
  auto res = signedGet(ctx, "/client-log-sts", pairs, {});
  if (!res) {
    if (errs::Is(res.error(), ErrConfigEmpty())) vylog::Warn(ctx.log, "client-log-sts config empty", nullptr);
    return std::unexpected(res.error());
  }
  const auto& root = ErrClientLogStsFailed();
  const std::string http = std::to_string(res->HTTP), code = std::to_string(res->Code);
  if (res->HTTP == 200 && res->Code == 0) {
    // Tested before decoding, which would otherwise report null as a wrong kind instead of as
    // empty data.
    if (res->Data.is_null()) {
      vylog::Warn(ctx.log, "client-log-sts empty data", nullptr);
      return std::unexpected(Errorf("client-log-sts failed: empty data", root));
    }
    auto data = DecodeClientLogSts(res->Data);
    if (!data) {
      vylog::Warn(ctx.log, "client-log-sts unmarshal err=" + data.error(), nullptr);
      // Built on ErrDecodeFail and not on root, so a malformed answer can be told from one the
      // service refused.
      return std::unexpected(Errorf("discovery decode fail: " + data.error(), ErrDecodeFail()));
    }
    // Catches what decoding lets through: an answer without accessKeyId decodes to an empty string
    // and fails here with "missing sts fields".
    if (auto bad = ValidateClientLogStsData(&*data)) {
      vylog::Warn(ctx.log, "client-log-sts invalid payload err=" + errs::Text(bad), nullptr);
      return std::unexpected(Errorf("client-log-sts failed: " + errs::Text(bad), root));
    }
    // Logs the times and the number of stores; the key, secret and token are left out of this
    // line.
    vylog::Info(ctx.log, "client-log-sts ok expirationAt=" + std::to_string(data->ExpirationAt) +
                             " updatedAt=" + std::to_string(data->UpdatedAt) +
                             " logstores=" + std::to_string(data->Logstores.size()));
    return std::move(*data);
  }
  if (res->HTTP == 401 || res->HTTP == 403) {
    vylog::Warn(ctx.log, "client-log-sts auth http=" + http + " code=" + code + " msg=" + res->Message, nullptr);
    // The service's message goes into the error text as well, which GetAppVersion does not do.
    return std::unexpected(Errorf("client-log-sts failed: http=" + http + " code=" + code + " msg=" + res->Message, root));
  }
  if (res->HTTP == 429) {
    vylog::Warn(ctx.log, "client-log-sts rate limited http=429", nullptr);
    return std::unexpected(Errorf("client-log-sts failed: http=429", root));
  }
  vylog::Warn(ctx.log, "client-log-sts fail http=" + http + " code=" + code + " msg=" + res->Message, nullptr);
  return std::unexpected(Errorf("client-log-sts failed: http=" + http + " code=" + code + " msg=" + res->Message, root));
}

ClientOptions DefaultClientOptions(bool development_build) {
  ClientOptions o;
  // The deployment's CA is added for development builds alone. If the file is not found,
  // extra_trust_pem stays as it was.
  if (development_build) {
    if (auto ca = pki::FindDeploymentFile(pki::kServerCAFile)) o.extra_trust_pem = std::string(*ca);
  }
  return o;
}

Client& DefaultClient() {
  // Created once, even when threads race to the first call, and never destroyed, so requests made
  // during process exit still find it.
  static Client* c = new Client(DefaultClientOptions(pki::IsDevelopmentBuild()));
  return *c;
}

// The free functions share DefaultClient and with it one HTTP client.
std::expected<Result, errs::Error> Get(const CallCtx& ctx, std::string_view node_id, std::string_view product,
                                       std::string_view device_type, std::string_view ver) {
  return DefaultClient().Get(ctx, node_id, product, device_type, ver);
}
std::expected<AppVersionData, errs::Error> GetAppVersion(const CallCtx& ctx, int platform, std::string_view version) {
  return DefaultClient().GetAppVersion(ctx, platform, version);
}
std::expected<ClientLogStsData, errs::Error> GetClientLogSts(const CallCtx& ctx, std::string_view product,
                                                             std::string_view device_type, std::string_view ver) {
  return DefaultClient().GetClientLogSts(ctx, product, device_type, ver);
}

}  // namespace pc::discovery
