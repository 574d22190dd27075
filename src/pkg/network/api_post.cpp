/*
 * Carries one API call from encoding to decoded answer. apiPost encodes and stamps the body, sends
 * it through the shared client with transient retries, inflates a gzip answer, decodes the
 * envelope and passes its data to the caller's sink. Each stage logs its own failure and turns it
 * into an SDK error, while a guard object logs the duration and outcome of the whole call. The
 * task context supplies the operation ID, configuration, token and cancellation, and must carry
 * the first two before a request can go out.
 */
#include "pkg/network/api_post.h"

#include <array>
#include <chrono>
#include <memory>
#include <stop_token>

#include "compat/logutil/sanitize.h"
#include "compat/platform/header_set.h"
#include "compat/platform/identity.h"
#include "compat/platform/transport/retry.h"
#include "compat/platform/transport/send_error.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/network/api_client.h"
#include "pkg/network/space_stamp.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/timer/clock.h"
#include "tools/gzip/gzip.h"
#include "vylog/printf.h"
#include "vylog/vylog.h"

namespace pc::network {
namespace {

constexpr std::string_view kEnvelopeType = "network.ApiResponse";

// Quoted text with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view s) { return vylog::Sprintf("%q", s); }

// gzip answers may inflate to this much.
constexpr size_t kMaxInflatedAnswerBytes = 256u << 20;

errs::Error GunzipError(const gzip::Failure& f) {
  switch (f.fault) {
    case gzip::Fault::Setup: return errs::New("gzip: cannot start inflate");
    case gzip::Fault::Header: return errs::New("gzip: invalid header");
    case gzip::Fault::Truncated: return errs::New("unexpected EOF");
    case gzip::Fault::TooLarge: return errs::New("gzip: answer too large");
    case gzip::Fault::Corrupt: break;
  }
  // Corrupt leaves the switch to arrive here, where the decoder's own detail is used if it gave
  // one.
  return errs::New("gzip: " + (f.detail.empty() ? std::string("corrupt stream") : f.detail));
}

std::string DurationMs(timer::Duration d) {
  // The cast cuts toward zero, so 1.9 ms is logged as "1ms".
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}

std::string StatusText(long status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    case 504: return "504 Gateway Timeout";
    default: return std::to_string(status);
  }
}

// Cancelling the task context aborts the request.
struct CancelBridge {
  // The callback holds its own reference to the stop source, so it stays valid even if it runs
  // while the bridge is being destroyed. Without a context no callback is registered and the stop
  // token is not triggered from here.
  explicit CancelBridge(const ccontext::ContextPtr& ctx) : source(std::make_shared<std::stop_source>()) {
    if (ctx) done = ctx->OnDone([s = source] { s->request_stop(); });
  }
  std::shared_ptr<std::stop_source> source;
  ccontext::Context::DoneCallback done;
};

}  // namespace

bool IsPureReadRoute(std::string_view route) {
  static constexpr std::array<std::string_view, 7> kReads = {
      "/platform/space/friend/apply_list",  "/platform/space/friend/get_black_list",
      "/platform/space/msg/pull_msg_result", "/platform/space/group/members",
      "/platform/space/group/joined",        "/platform/space/group/apply_list",
      "/platform/space/conversation/detailGet"};
  // The query is cut off before the exact comparison: "/platform/space/group/joined?page=2"
  // matches, whereas a longer path such as "/platform/space/group/joined/x" does not.
  std::string_view path = route.substr(0, route.find('?'));
  for (auto r : kReads) {
    if (r == path) return true;
  }
  return false;
}

errs::Error DecodeApiResponse(std::string_view body, ApiResponse& out) {
  jsonx::Doc doc;
  if (auto err = doc.Parse(body)) return err;
  if (doc.root().kind() != jsonx::Kind::Object) return errs::New("json: the answer is not a JSON object");
  // Decoding goes into a fresh record so that out keeps its old value on every failure.
  ApiResponse fresh;
  if (auto err = jsonx::Read(body, fresh)) return err;
  // errCode is optional in the record so that a missing code can be told from 0, which means
  // success; {"data":{}} fails here.
  if (!fresh.errCode) return errs::New("json: the answer carries no errCode");
  out = std::move(fresh);
  return nullptr;
}

namespace detail {

errs::Error apiPost(const ccontext::ContextPtr& ctx, std::string_view route_in, const EncodeFn& encode,
                    const DataSink* sink) {
  const ccontext::Context* lc = ctx.get();
  const std::string route(route_in);
  const std::string op_id = ccontext::OperationID(lc);
  // Checked before the timing guard exists, so this failure produces no "CallApi" entry.
  if (op_id.empty()) {
    auto err = sdkerrs::ErrArgs()->WrapMsg("call api operationID is empty");
    vylog::Error(lc, "ApiRequest", err, {"type", "ctx not set operationID"});
    return err;
  }

  auto clock = timer::DefaultClock();
  const auto start = clock->Now();
  errs::Error result;
  // Its destructor writes the closing log entry on every return below. It reads result by
  // reference, so each failing path must use "return result = ..."; returning an error directly
  // would be logged as a success. The variables it refers to are declared earlier and so outlive
  // it.
  struct Timing {
    const ccontext::Context* lc;
    const std::string& route;
    const std::shared_ptr<timer::Clock>& clock;
    timer::TimePoint start;
    const errs::Error& result;
    ~Timing() {
      const vylog::KV kv = {"duration", DurationMs(clock->Now() - start), "api", route, "state",
                            result ? "failed" : "success"};
      if (result) vylog::Error(lc, "CallApi", result, kv);
      else vylog::Debug(lc, "CallApi", kv);
    }
  } timing{lc, route, clock, start, result};

  auto encoded = encode();
  if (!encoded) {
    vylog::Error(lc, "ApiRequest", encoded.error(), {"type", "json marshal request"});
    return result = sdkerrs::ErrInternal()->WrapMsg("encode request: " + errs::Text(encoded.error()));
  }
  // Stamping may depend on the route and context, so it is done once here; every attempt then
  // sends the same bytes.
  const std::string body = stampOmbrixSpace(route, lc, std::move(*encoded));

  ccontext::GlobalConfigPtr config = ccontext::GetGlobalConfig(lc);
  std::shared_ptr<const ccontext::IMConfig> im = config ? config->GetIMConfig() : nullptr;
  if (!config || !im) {
    auto err = sdkerrs::ErrArgs()->WrapMsg("call api without engine configuration");
    vylog::Error(lc, "ApiRequest", err, {"type", "ctx not set config"});
    return result = err;
  }
  const std::string url = im->ApiAddr + route;
  const std::string token = config->Token();
  // Log entries take this sanitised copy, while the request carries the real body.
  const std::string log_body = logutil::SanitizePayload(body);
  vylog::Info(lc, "ombrix-http req", {"api", route, "url", url, "body", log_body});
  vylog::Debug(lc, "ApiRequest", {"url", url, "body", log_body});

  CancelBridge cancel(ctx);
  transport::CallCtx call{.log = lc, .stop = cancel.source->get_token(), .deadline = std::nullopt};
  // Makes a complete request from the values captured above, so an attempt does not depend on what
  // happened to an earlier request object. It refers to locals of this function and must not be
  // kept beyond the call.
  transport::BuildFn build = [&]() -> std::expected<transport::HttpRequest, errs::Error> {
    transport::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    req.headers.Set("Content-Type", "application/json");
    platform::Header identity;
    platform::ApplyClientHeaders(&identity, op_id, token);
    for (const auto& [name, value] : identity.entries()) req.headers.Set(name, value);
    // Asking for gzip explicitly means that the inflating is done below, by this function.
    req.headers.Set("Accept-Encoding", "gzip");
    return req;
  };
  const bool pure_read = IsPureReadRoute(route);
  transport::SendFn send = [&](const transport::HttpRequest& req) -> std::expected<transport::HttpResponse, errs::Error> {
    // The client is looked up per attempt, because resetAPIClient, handed to the retry helper
    // below, may have replaced it since the last one.
    auto resp = currentAPIClient()->Send(call, req);
    if (!resp && pure_read) {
      // A read may reach the server twice without changing anything.
      if (auto se = errs::As<transport::SendError>(resp.error()); se && se->facts().written) {
        auto facts = se->facts();
        // The failure is reissued as one whose request was not written, so that this fact does not
        // stop a retry. The text and the other facts are kept and the original error is wrapped.
        // Other routes keep the flag, since repeating a write could apply it twice.
        facts.written = false;
        return std::unexpected(transport::NewSendError(se->Text(), facts, resp.error()));
      }
    }
    return resp;
  };
  transport::RetryHooks hooks;
  hooks.sleep = APIRetrySleeper();
  hooks.on_retry = [&](const transport::CallCtx&, const transport::HttpRequest&, int attempt, const std::string& delay,
                       const errs::Error& err) {
    vylog::Warn(lc, "ApiRequest", err, {"type", "transient retry", "api", route, "attempt", attempt, "delay", delay});
  };
  auto resp = transport::DoWithTransientRetry(call, build, send, &resetAPIClient, hooks);
  if (!resp) {
    vylog::Error(lc, "ApiRequest", resp.error(), {"type", "network error"});
    return result = sdkerrs::ErrNetwork()->WrapMsg("send request: " + errs::Text(resp.error()));
  }

  std::string raw = std::move(resp->body);
  // The status is used for logging; success or failure is decided by the envelope, so an error
  // status with a valid envelope is still decoded and its errCode reported.
  const std::string status = StatusText(resp->status);
  if (std::string encoding = resp->headers.Get("Content-Encoding").value_or(""); !encoding.empty()) {
    if (encoding == "gzip") {
      // Tested before inflating so that an answer labelled gzip but sent as something else gets
      // its own log entry.
      if (!gzip::HasHeader(raw)) {
        auto err = errs::New("gzip: invalid header");
        vylog::Error(lc, "ApiResponse gzip reader create failed", err, {"url", url});
        return result = sdkerrs::ErrInternal()->WrapMsg("gzip decompress: " + errs::Text(err));
      }
      // The limit, 256 << 20 or 268435456 bytes, bounds memory when a small answer inflates
      // enormously; beyond it the call fails as too large.
      auto plain = gzip::Gunzip(raw, {.limit = kMaxInflatedAnswerBytes});
      if (!plain) {
        auto err = GunzipError(plain.error());
        vylog::Error(lc, "ApiResponse", err, {"type", "read body", "status", status});
        return result = sdkerrs::ErrInternal()->WrapMsg("read response body: " + errs::Text(err));
      }
      raw = std::move(*plain);
    } else {
      // Not an error yet: the body goes on unchanged and fails in the envelope decoding if it
      // really is encoded.
      vylog::Warn(lc, "http response content encoding not supported", nullptr,
                  {"url", url, "contentEncoding", encoding});
    }
  }

  const std::string log_resp = logutil::SanitizePayload(raw);
  vylog::Info(lc, "ombrix-http resp", {"api", route, "url", url, "status", status, "body", log_resp});
  vylog::Debug(lc, "ApiResponse", {"url", url, "status", status, "body", log_resp});

  ApiResponse env;
  if (auto err = DecodeApiResponse(raw, env)) {
    vylog::Error(lc, "ApiResponse", err, {"type", "api code parse"});
    // The error text quotes the sanitised answer, as it leaves this function and may be shown or
    // logged elsewhere.
    return result = sdkerrs::ErrInternal()->WrapMsg("api " + route + " decode " + Quote(log_resp) + " as " +
                                                    std::string(kEnvelopeType) + ": " + errs::Text(err));
  }
  if (*env.errCode != 0) {
    auto code_err = std::make_shared<const errs::CodeError>(*env.errCode, env.errMsg, env.errDlt);
    // The callback runs on this thread before the error is returned, so the caller sees the
    // failure after the callback has handled it.
    ccontext::GetApiErrCodeCallback(lc)->OnError(ctx, code_err);
    vylog::Error(lc, "ApiResponse", code_err, {"type", "api code error", "msg", env.errMsg, "dlt", env.errDlt});
    return result = code_err;
  }
  const std::string& data = env.data.text;
  // Missing data and a JSON null both count as success and leave the caller's record as it was; so
  // does a call without a sink.
  if (sink && !data.empty() && data != "null") {
    if (auto err = sink->decode(data)) {
      const std::string log_data = logutil::SanitizePayload(data);
      vylog::Error(lc, "ApiResponse", err, {"type", "api data parse", "data", log_data, "bind", sink->type_name});
      return result = sdkerrs::ErrInternal()->WrapMsg("decode data " + Quote(log_data) + " into " + sink->type_name +
                                                      ": " + errs::Text(err));
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace pc::network
