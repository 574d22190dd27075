/*
 * Sends JSON calls to the platform and turns each answer into an envelope, an error, or both. The
 * public calls meet in Send, which logs the request, builds it, runs it through the retry helper
 * on a lazily made shared client, and hands the answer to Finish for decoding and error mapping.
 * One shared mutex guards the client pointer and the replaceable hooks; a separate one guards the
 * list of paths whose bodies stay out of the log. The free functions at the end forward to one
 * process-wide client.
 */
#include "compat/platform/transport/platform_client.h"

#include <array>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "compat/logutil/sanitize.h"
#include "compat/platform/transport/text_error.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::transport {
namespace {

// Names that BasicOutgoingHeaders does not let a caller's extra headers set. They are lower case
// because the key is lowered before the comparison.
constexpr std::array<std::string_view, 10> kReservedKeys = {"pid", "did", "apv", "sdk", "osv",
                                                            "dnm", "dmd", "pdi", "lng", "sno"};

// Leaves exactly one slash at the joint: "host/api//" and "//v1/x" give "host/api/v1/x". An empty
// path still gets the slash, giving "host/api/".
std::string JoinURL(std::string_view base, std::string_view path) {
  std::string b = text::Trimmed(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  std::string p = text::Trimmed(path);
  size_t i = p.find_first_not_of('/');
  p = i == std::string::npos ? std::string() : p.substr(i);
  return b + "/" + p;
}

// The path without blanks and leading slashes, as JoinURL appends it.
std::string BarePath(std::string_view path) {
  std::string p = text::Trimmed(path);
  const size_t i = p.find_first_not_of('/');
  return i == std::string::npos ? std::string() : p.substr(i);
}

std::shared_mutex& WithheldMu() {
  static auto* mu = new std::shared_mutex();
  return *mu;
}
// Never destroyed: requests may still be logged while the process exits.
std::set<std::string, std::less<>>& WithheldPaths() {
  static auto* paths = new std::set<std::string, std::less<>>();
  return *paths;
}

// Uses the same bare form as WithholdBodiesFromLog, so "/v1/x" and "v1/x" are one path. The rest
// must match exactly: "v1/x/" is a different one.
bool BodiesWithheld(std::string_view path) {
  const std::string bare = BarePath(path);
  std::shared_lock lk(WithheldMu());
  return WithheldPaths().contains(bare);
}

}  // namespace

void WithholdBodiesFromLog(std::string_view path) {
  std::unique_lock lk(WithheldMu());
  WithheldPaths().insert(BarePath(path));
}

void BasicOutgoingHeaders(Headers& headers, const ExtraHeaders& extra) {
  // These two are read under their exact lower-case keys and sent with trimmed values; a blank
  // value sets no header. The loop below skips them so that it cannot overwrite the trimmed value.
  for (std::string_view key : {"tid", "atk"}) {
    if (auto it = extra.find(key); it != extra.end() && !text::IsBlank(it->second)) {
      headers.Set(key, text::Trimmed(it->second));
    }
  }
  for (const auto& [key, value] : extra) {
    std::string k = text::ToLowerAscii(text::TrimSpace(key));
    if (k.empty() || text::IsBlank(value) || k == "tid" || k == "atk") continue;
    bool reserved = false;
    for (auto r : kReservedKeys) reserved = reserved || k == r;
    if (!reserved) headers.Set(key, value);
  }
}

// A failure to build the TLS material travels inside the options, so making the client still works
// and the error surfaces on its requests.
CurlClientOptions MutualTLSClientOptions(const pki::TLSOutcome& tls) {
  CurlClientOptions o;
  if (tls) o.mtls = *tls;
  else o.setup_error = tls.error();
  return o;
}

PlatformClient::PlatformClient(PlatformClientOptions options) : options_(std::move(options)) {}

// Makes the client on first use. The usual path needs just the shared lock, and the returned
// pointer keeps the client alive for its user even after a reset.
std::shared_ptr<const CurlClient> PlatformClient::Shared() {
  {
    std::shared_lock lk(mu_);
    if (client_) return client_;
  }
  std::unique_lock lk(mu_);
  // Checked again because another thread may have made the client between the two locks.
  // options_.tls() runs with mu_ held exclusively, so it must not call back into methods of this
  // object that take mu_. A client made with a setup error is kept as well, until ResetHTTPClient
  // drops it.
  if (!client_) {
    CurlClientOptions o = MutualTLSClientOptions(options_.tls());
    o.timeout = options_.timeout;
    o.max_connections = options_.max_connections;
    o.idle_close = options_.idle_close;
    client_ = std::make_shared<const CurlClient>(std::move(o));
  }
  return client_;
}

// The next call to Shared builds a new client and asks options_.tls() again, so this is also how
// changed TLS material is picked up.
void PlatformClient::ResetHTTPClient() {
  std::shared_ptr<const CurlClient> old;
  std::unique_lock lk(mu_);
  old.swap(client_);
  // `old` is released outside the lock; requests still using it keep it alive.
  lk.unlock();
}

// Send copies the applier once per call, so a call past that point keeps the old one through its
// retries.
void PlatformClient::SetOutgoingHeaderApplier(OutgoingHeaderApplier fn) {
  std::unique_lock lk(mu_);
  options_.apply_headers = std::move(fn);
}
void PlatformClient::SetPayloadSanitizer(std::function<std::string(std::string_view)> fn) {
  std::unique_lock lk(mu_);
  options_.sanitize = std::move(fn);
}
void PlatformClient::SetEnvelopeCodeHook(std::function<void(int64_t)> fn) {
  std::unique_lock lk(mu_);
  options_.note_envelope_code = std::move(fn);
}

std::string PlatformClient::LogBody(std::string_view path, std::string_view body) const {
  if (BodiesWithheld(path)) return "[withheld: " + std::to_string(body.size()) + " bytes]";
  // The sanitiser runs while the shared lock is held, so it must not call a setter or
  // ResetHTTPClient, which would wait for that same lock.
  std::shared_lock lk(mu_);
  return options_.sanitize ? options_.sanitize(body) : logutil::SanitizePayload(body);
}

PlatformResult PlatformClient::PostJSON(const CallCtx& ctx, std::string_view base_url, std::string_view path,
                                        const nlohmann::json& body, const ExtraHeaders& extra) {
  return doJSON(ctx, "POST", base_url, path, &body, extra);
}

PlatformResult PlatformClient::doJSON(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                                      std::string_view path, const nlohmann::json* body, const ExtraHeaders& extra) {
  std::optional<std::string> payload;
  if (body) {
    // dump throws on a string that is not valid UTF-8; the call then ends here with an error and
    // nothing is sent.
    try {
      payload = body->dump();
    } catch (const nlohmann::json::exception& e) {
      return {std::nullopt, errs::New(std::string("json: ") + e.what())};
    }
  }
  return Send(ctx, method, base_url, path, std::move(payload), extra, false);
}

PlatformResult PlatformClient::doJSONText(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                                          std::string_view path, const std::string* body, const ExtraHeaders& extra) {
  // The text goes out as given, without a parse. A null pointer means no body at all, while an
  // empty string still counts as a body and gets a Content-Type. The final true makes Finish
  // return the raw response text too.
  return Send(ctx, method, base_url, path, body ? std::optional<std::string>(*body) : std::nullopt, extra, true);
}

PlatformResult PlatformClient::Send(const CallCtx& ctx, std::string_view method_in, std::string_view base_url,
                                    std::string_view path, std::optional<std::string> payload,
                                    const ExtraHeaders& extra, bool keep_body) {
  std::string method(method_in);
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string url = JoinURL(base_url, path);
  // A body is sanitised (a full parse, mask and encode) only for a line that will be written.
  if (vylog::LevelEnabled(vylog::Level::Info)) {
    vylog::Info(ctx.log, "platform-http req",
                {"method", method, "url", url, "body", payload ? LogBody(path, *payload) : std::string()});
  }

  // Copied so that the applier runs without the lock and may itself use this object.
  OutgoingHeaderApplier apply;
  {
    std::shared_lock lk(mu_);
    apply = options_.apply_headers;
  }
  // May run once per attempt, so payload is copied and not moved; a moved one would leave a retry
  // with an empty body. The applier comes last and can therefore replace the Content-Type.
  BuildFn build = [&]() -> std::expected<HttpRequest, errs::Error> {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.body = payload;
    if (payload) req.headers.Set("Content-Type", "application/json");
    if (apply) apply(req.headers, extra);
    return req;
  };
  // Asks for the client on each attempt, so one made after the reset callback goes out on a new
  // client. The temporary pointer holds that client until its Send returns.
  SendFn send = [&](const HttpRequest& req) { return Shared()->Send(ctx, req); };
  auto resp = DoWithTransientRetry(ctx, build, send, [this] { ResetHTTPClient(); }, options_.retry);
  return Finish(ctx, method, url, path, std::move(resp), keep_body);
}

// Checks in a fixed order: transport failure, unreadable envelope, envelope code, then HTTP
// status. A server that answers status 500 with code 1234 is thus reported as 1234, not as
// SYS_ERR.
PlatformResult PlatformClient::Finish(const CallCtx& ctx, const std::string& method, const std::string& url,
                                      std::string_view path, std::expected<HttpResponse, errs::Error> resp,
                                      bool keep_body) {
  if (!resp) {
    vylog::Error(ctx.log, "platform-http error", resp.error(), {"method", method, "url", url, "stage", "do"});
    return {std::nullopt, mapTransportError(resp.error())};
  }
  const long status = resp->status;
  const vylog::Level respLevel = status < 400 ? vylog::Level::Info : vylog::Level::Warn;
  if (vylog::LevelEnabled(respLevel)) {
    vylog::Log(ctx.log, respLevel, "platform-http resp", nullptr,
               {"method", method, "url", url, "status", status, "body", LogBody(path, resp->body)});
  }

  // A missing header is just logged; the call goes on with an empty NodeVer.
  std::string node_ver = text::Trimmed(resp->headers.Get("nodeVer").value_or(""));
  if (node_ver.empty()) {
    vylog::Warn(ctx.log, "platform-http nodeVer header missing", nullptr,
                {"method", method, "url", url, "status", status});
  }
  auto env = parsePlatformEnvelope(resp->body);
  if (!env) {
    vylog::Error(ctx.log, "platform-http error", env.error(),
                 {"method", method, "url", url, "stage", "parse_envelope"});
    // An unreadable body under status 200 counts as a transport failure. Under another status the
    // status says more: an HTML page sent with 502 becomes SYS_UPGRADE.
    return {std::nullopt, status == 200 ? mapTransportError(env.error()) : mapHTTPStatus(status)};
  }
  env->NodeVer = node_ver;
  // Moved out only now, because the logging and parsing above still read the body.
  std::string kept = keep_body ? std::move(resp->body) : std::string();
  if (env->Code != 0) {
    // Copied under the lock and called outside it, so the hook may call back into this client, for
    // example to reset it.
    std::function<void(int64_t)> note;
    {
      std::shared_lock lk(mu_);
      note = options_.note_envelope_code;
    }
    if (note) note(env->Code);
    if (!env->Detail.empty()) {
      vylog::Warn(ctx.log, "platform-http error", errs::New(env->Detail),
                  {"method", method, "url", url, "stage", "envelope"});
    }
    // Built before the envelope is moved into the result, since it copies the envelope's fields.
    auto err = NewHTTPError(static_cast<int>(env->Code), env->StrCode, env->Message, env->Detail);
    return {std::move(*env), err, std::move(kept)};
  }
  if (status == 200) return {std::move(*env), nullptr, std::move(kept)};
  // Any status but 200 is an error even when the envelope code is 0: a 204 gives code 204 with
  // NET_TRANSPORT. The envelope is returned beside the error.
  return {std::move(*env), mapHTTPStatus(status), std::move(kept)};
}

// Made on first use and never destroyed, so calls that run while the process exits still find it.
PlatformClient& DefaultPlatformClient() {
  static PlatformClient* client = new PlatformClient();
  return *client;
}

PlatformResult PostJSON(const CallCtx& ctx, std::string_view base_url, std::string_view path,
                        const nlohmann::json& body, const ExtraHeaders& extra) {
  return DefaultPlatformClient().PostJSON(ctx, base_url, path, body, extra);
}

PlatformResult doJSON(const CallCtx& ctx, std::string_view method, std::string_view base_url, std::string_view path,
                      const nlohmann::json* body, const ExtraHeaders& extra) {
  return DefaultPlatformClient().doJSON(ctx, method, base_url, path, body, extra);
}

PlatformResult doJSONText(const CallCtx& ctx, std::string_view method, std::string_view base_url,
                          std::string_view path, const std::string* body, const ExtraHeaders& extra) {
  return DefaultPlatformClient().doJSONText(ctx, method, base_url, path, body, extra);
}

// Affects all users of the free functions, as they share the one client; requests under way finish
// on the old one.
void ResetHTTPClient() { DefaultPlatformClient().ResetHTTPClient(); }

}  // namespace pc::transport
