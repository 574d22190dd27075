/*
 * Sends one HTTP request to an object store through libcurl, streaming the body in from a stream
 * and out to a sink, and follows redirects itself. Send runs one round trip per hop through Once,
 * which takes pooled curl handles, lets Configure set them up and steps the transfer while the
 * callbacks record progress. The callbacks and the step check share one Transfer, whose stop field
 * carries the real reason for an early end past curl's own result code. The functions at the end
 * choose the client that transfers use, and a replaced client lives on while a caller still holds
 * it.
 */
#include "compat/objectstore/object_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>

#include <curl/curl.h>

#include "compat/errcode/errcode.h"
#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"
#include "compat/platform/transport/curl_common.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::objectstore {
namespace client_impl {

using Clock = std::chrono::steady_clock;
// How often a waiting transfer looks at its cancel check, its stop and its stall limit.
constexpr int kWaitSliceMs = 50;

// Why a transfer ended before curl finished it.
struct Stop {
  errs::Error err;
};

// State of one round trip, handed to the curl callbacks as their user pointer. The pointers are
// borrowed from Once and its caller. last_move starts at construction, so connecting and waiting
// for the first byte count against the stall limit too.
struct Transfer {
  const Request* req = nullptr;
  const BodySink* sink = nullptr;
  const CancelCheck* cancel = nullptr;
  // Follows from the body pointer, not the length: a stream with length 0 is still sent as an
  // upload.
  bool send_body = false;
  int64_t body_sent = 0;
  bool body_short = false;
  Head head;
  CURL* easy = nullptr;
  bool statusKnown = false;  // set at the first body byte
  bool discard = false;      // a redirect's own body
  // A callback can only make curl fail with a general code, so the error the caller should get is
  // parked here and read before curl's result.
  std::optional<Stop> stop;
  Clock::time_point last_move = Clock::now();
  curl_off_t last_dl = 0, last_ul = 0;
};

// 300 and 304 are left out, so they count as final answers and their bodies reach the sink.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gets one header line per call, not zero-terminated. It returns the full size even for lines it
// skips, because any other count makes curl abort the transfer.
size_t OnObjectHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_move = Clock::now();
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->head.headers = transport::Headers();  // a new answer (after an interim one) starts afresh
    return size * n;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const size_t colon = line.find(':');
  // Drops the blank line that ends the header block, and lines without a name.
  if (colon == std::string_view::npos || colon == 0) return size * n;
  t->head.headers.Add(line.substr(0, colon), text::TrimSpace(line.substr(colon + 1)));
  return size * n;
}

// Passes body bytes to the sink as they arrive, with the head already filled in. The status is
// read at the first byte, when the headers are complete; an answer without a body never gets here,
// so Once reads the status again.
size_t OnObjectBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_move = Clock::now();
  if (!t->statusKnown) {
    t->statusKnown = true;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->head.status);
    t->discard = IsRedirect(t->head.status);
  }
  if (t->discard) return len;
  // Asked for each chunk as well as between steps, so the sink gets no further data once the check
  // reports an error.
  if (t->cancel && *t->cancel) {
    if (auto err = (*t->cancel)()) {
      t->stop = Stop{err};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->sink && *t->sink) {
    if (auto err = (*t->sink)(t->head, std::string_view(data, len))) {
      t->stop = Stop{err};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return len;
}

// Feeds the request body to curl, never more than body_length bytes even if the stream holds more.
// With a length of 10 and a buffer of 8, the calls return 8, 2 and then 0, which tells curl the
// body is complete.
size_t OnObjectRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const int64_t left = t->req->body_length - t->body_sent;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * n)));
  if (want == 0) return 0;
  t->req->body->read(buf, static_cast<std::streamsize>(want));
  const auto got = static_cast<size_t>(t->req->body->gcount());
  // The stream ran dry before the promised length. Returning 0 would look like a normal end, so
  // the transfer is aborted and body_short tells Once why.
  if (got == 0) {
    t->body_short = true;
    return CURL_READFUNC_ABORT;
  }
  t->body_sent += static_cast<int64_t>(got);
  t->last_move = Clock::now();
  return got;
}

// Only notes movement: curl calls this at idle times too, so the clock is reset just when a byte
// count has changed. Returning 0 lets the transfer go on; the stall decision is made in Once.
int OnObjectProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_move = Clock::now();
  }
  return 0;
}

// Owns the header list, which curl reads during the transfer but does not free. Pass it by
// reference, since a copy would free the list twice.
struct SlistOwner {
  curl_slist* list = nullptr;
  ~SlistOwner() { curl_slist_free_all(list); }
  void Append(const std::string& line) {
    // On failure the append returns null and leaves the old list intact, so the old head must be
    // kept or it would leak.
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts SplitUrl(std::string_view url) {
  UrlParts out;
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return out;
  out.scheme = text::ToLowerAscii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  out.host = text::ToLowerAscii(rest);
  return out;
}

// One code for a passed deadline, a stall, a short body, a curl failure and a refused redirect, so
// callers cannot tell these apart by the code.
errs::Error TransportError() { return errcode::New(errcode::kNetTransport); }

// A library text may carry the address; its query never reaches a log line.
std::string Scrubbed(std::string text, std::string_view url) {
  const size_t q = url.find_first_of("?#");
  if (q == std::string_view::npos) return text;
  const std::string_view tail = url.substr(q);
  // The tail starts with "?" or "#" and so is never empty, which lets the loop end. After an erase
  // the search resumes at the same index, where the following text has moved up.
  for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at)) text.erase(at, tail.size());
  return text;
}

}  // namespace client_impl

using namespace client_impl;

struct Client::Impl {
  ClientOptions options;
  // Mutable because the const Once takes handles from it.
  mutable transport::curl_detail::HandlePool pool;

  void Configure(CURL* c, Transfer& t, const Request& req, SlistOwner& hdrs, char* errbuf) const;
  std::expected<Head, errs::Error> Once(const transport::CallCtx& ctx, const Request& req, const BodySink& sink,
                                        const CancelCheck& cancel) const;
};

// Curl keeps the addresses of t, errbuf and the header list, so they must stay in place until the
// handle leaves the multi handle.
void Client::Impl::Configure(CURL* c, Transfer& t, const Request& req, SlistOwner& hdrs, char* errbuf) const {
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, under the rules above
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SHARE, pool.share());
  // An empty string turns proxies off, including those named in environment variables.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options.max_connections);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReadSize));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnObjectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnObjectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnObjectProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // trust_pem replaces the default roots: both default locations are cleared so that only the blob
  // counts. extra_trust_pem adds to the defaults and is ignored when trust_pem is set. Curl gets a
  // pointer into options here, so the client must outlive the transfer.
  if (!options.trust_pem.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    transport::curl_detail::SetBlob(c, CURLOPT_CAINFO_BLOB, options.trust_pem);
  } else if (!options.extra_trust_pem.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &transport::curl_detail::AddExtraRoots);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options.extra_trust_pem);
  }
  for (const auto& [name, value] : req.headers.entries()) {
    // A line break in a value would start a header of its own.
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n: ") != std::string::npos) {
      continue;
    }
    // Curl takes "Name:" as an order to remove a header; "Name;" is its form for sending one with
    // an empty value.
    hdrs.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Keeps curl from adding "Expect: 100-continue" and waiting for an interim answer before it
  // sends a larger body.
  hdrs.Append("Expect:");
  const std::string method = text::ToUpperAscii(req.method.empty() ? "GET" : req.method);
  if (t.send_body) {
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &OnObjectRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    if (method == "PUT") {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_length));
    } else {
      // With no post fields set, curl pulls the body through OnObjectRead. Other methods with a
      // body, such as DELETE, take this path and only have the method name replaced.
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length));
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method == "HEAD") {
    // Tells curl that no body follows; merely renaming a GET to HEAD would leave it waiting for
    // the announced bytes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.list);
}

// Makes one round trip without following a redirect. Cancellation, the deadline and the cancel
// check are tested before a handle is taken, so a call that is already over opens no connection.
std::expected<Head, errs::Error> Client::Impl::Once(const transport::CallCtx& ctx, const Request& req,
                                                    const BodySink& sink, const CancelCheck& cancel) const {
  const std::string shown = text::ToUpperAscii(req.method) + " " + RedactURL(req.url);
  const transport::curl_detail::InFlightMark mark;
  if (mark.refused() || ctx.Canceled()) return std::unexpected(errcode::New(errcode::kNetCanceled));
  if (ctx.DeadlinePassed()) return std::unexpected(TransportError());
  if (cancel) {
    if (auto err = cancel()) return std::unexpected(err);
  }
  transport::curl_detail::Lease lease{pool, pool.Take(options.max_connections)};
  if (!lease.h.easy || !lease.h.multi) return std::unexpected(TransportError());
  CURL* c = lease.h.easy;
  Transfer t;
  t.req = &req;
  t.sink = &sink;
  t.cancel = &cancel;
  t.send_body = req.body != nullptr;
  t.head.url = req.url;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SlistOwner hdrs;
  t.easy = c;
  Configure(c, t, req, hdrs, errbuf);

  CURLM* m = lease.h.multi;
  lease.attached = curl_multi_add_handle(m, c) == CURLM_OK;
  // Runs between steps: -1 ends the transfer with the reason in t.stop, any other value is the
  // longest wait in milliseconds. Deadline and cancel check come before the stall test, so they
  // win when several apply.
  const auto run = transport::curl_detail::StepTransfer(m, ctx.stop, [&] {
    if (ctx.DeadlinePassed()) {
      t.stop = Stop{TransportError()};
      return -1;
    }
    if (cancel) {
      if (auto err = cancel()) {
        t.stop = Stop{err};
        return -1;
      }
    }
    if (Clock::now() - t.last_move >= options.no_progress_limit) {
      vylog::Warn(ctx.log, "objectStore no progress " + shown, nullptr,
                  {"limitMs", static_cast<int64_t>(options.no_progress_limit.count())});
      t.stop = Stop{TransportError()};
      return -1;
    }
    return kWaitSliceMs;
  });
  using End = transport::curl_detail::StepOutcome::End;
  const CURLcode result = run.result;
  if (run.end == End::kMultiFailed) {
    t.stop = Stop{TransportError()};
  } else if (run.end == End::kStopped) {
    t.stop = Stop{ctx.Canceled() ? errs::Error(errcode::New(errcode::kNetCanceled)) : TransportError()};
  }
  curl_multi_remove_handle(m, c);
  lease.attached = false;

  // Must come before the result test: when a callback aborts, curl reports only a general write or
  // abort error.
  if (t.stop) return std::unexpected(t.stop->err);
  if (t.body_short) {
    vylog::Warn(ctx.log, "objectStore body shorter than its length " + shown, nullptr);
    return std::unexpected(TransportError());
  }
  if (result != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(result);
    vylog::Warn(ctx.log, "objectStore transport " + shown + ": " + Scrubbed(std::move(why), req.url), nullptr);
    return std::unexpected(TransportError());
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.head.status);
  if (IsRedirect(t.head.status)) {
    // Curl resolves a relative Location against the request URL. The string belongs to the handle,
    // so it is copied before the lease ends; an empty url tells Send there is nothing to follow.
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // Carried to the caller, who follows it.
    t.head.url = location ? location : "";
  }
  return std::move(t.head);
}

Client::Client(ClientOptions options) : impl_(new Impl{std::move(options), {}}) {}
Client::~Client() = default;

std::expected<Head, errs::Error> Client::Send(const transport::CallCtx& ctx, const Request& req,
                                              const BodySink& sink, const CancelCheck& cancel) const {
  // A working copy that each hop may change. The body stream itself is still the caller's, so its
  // read position moves.
  Request cur = req;
  std::streampos bodyStart{};
  if (cur.body) bodyStart = cur.body->tellg();
  for (int redirects = 0;; ++redirects) {
    auto answer = impl_->Once(ctx, cur, sink, cancel);
    if (!answer) return answer;
    vylog::Info(ctx.log, "objectStore " + text::ToUpperAscii(cur.method) + " " + RedactURL(cur.url),
                {"status", answer->status});
    // A redirect without a target is returned as the final answer, though OnObjectBody has
    // withheld its body from the sink.
    if (!IsRedirect(answer->status) || answer->url.empty()) {
      answer->url = cur.url;
      return answer;
    }
    const UrlParts from = SplitUrl(cur.url);
    const UrlParts to = SplitUrl(answer->url);
    // The counter is 0 at the first redirect, hence the + 1: exactly kMaxRedirects hops are
    // followed. A step from https down to http is refused, the other way is allowed.
    if (redirects + 1 > kMaxRedirects || (to.scheme != "http" && to.scheme != "https") ||
        (from.scheme == "https" && to.scheme == "http")) {
      vylog::Warn(ctx.log, "objectStore redirect refused to " + RedactURL(answer->url), nullptr,
                  {"redirects", redirects + 1});
      return std::unexpected(TransportError());
    }
    // 307 and 308 repeat the method and body, so the stream goes back to where it stood when Send
    // began, which need not be its start. clear() comes first because seekg fails on a stream
    // whose fail bit is set.
    if (answer->status == 307 || answer->status == 308) {
      if (cur.body) {
        cur.body->clear();
        cur.body->seekg(bodyStart);
        if (!*cur.body) return std::unexpected(TransportError());
      }
    } else {
      const std::string method = text::ToUpperAscii(cur.method);
      // After 301, 302 or 303 a PUT, POST or DELETE goes on as a GET without a body; HEAD stays
      // HEAD. The headers that described the body go with it.
      if (method != "GET" && method != "HEAD") cur.method = "GET";
      cur.body = nullptr;
      cur.body_length = 0;
      cur.headers.Del("Content-Type");
      cur.headers.Del("Content-Length");
    }
    // Credentials meant for one host must not reach another. They are removed from the working
    // copy, so a later hop back to the first host goes without them too.
    if (from.host != to.host) {
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) cur.headers.Del(name);
    }
    cur.url = answer->url;
  }
}

ClientOptions DefaultClientOptions(bool development_build) {
  ClientOptions o;
  if (development_build) {
    // Only a development build looks for this file; if it is not found, the default roots alone
    // apply.
    if (auto ca = pki::FindDeploymentFile(pki::kServerCAFile)) o.extra_trust_pem = std::string(*ca);
  }
  return o;
}

const Client& DefaultClient() {
  // Created at first use and never destroyed, so transfers still running at process exit keep a
  // valid client.
  static const Client* c = new Client(DefaultClientOptions(pki::IsDevelopmentBuild()));
  return *c;
}

namespace {

std::mutex& transferClientMu() {
  static std::mutex mu;
  return mu;
}
// Read or change this only with transferClientMu held. Null means that the default client is in
// use.
std::shared_ptr<const Client>& overriddenTransferClient() {
  static std::shared_ptr<const Client> c;
  return c;
}

}  // namespace

std::shared_ptr<const Client> TransferClient() {
  std::lock_guard lock(transferClientMu());
  if (auto c = overriddenTransferClient()) return c;
  // Shares ownership with an empty pointer: the result points at the default client but owns
  // nothing, so dropping it never deletes that client.
  return std::shared_ptr<const Client>(std::shared_ptr<void>(), &DefaultClient());
}

// Zero or less goes back to the default client. Otherwise a new client with its own handle pool
// takes over for later TransferClient calls; callers that hold the previous one keep it and its
// limit.
void SetTransferNoProgressLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(transferClientMu());
  if (limit.count() <= 0) {
    overriddenTransferClient().reset();
    return;
  }
  ClientOptions o = DefaultClientOptions(pki::IsDevelopmentBuild());
  o.no_progress_limit = limit;
  overriddenTransferClient() = std::make_shared<const Client>(std::move(o));
}

std::string RedactURL(std::string_view url) {
  std::string_view u = text::TrimSpace(url);
  u = u.substr(0, u.find_first_of("?#"));
  const size_t scheme = u.find("://");
  if (scheme == std::string_view::npos) return std::string(u);
  const size_t hostStart = scheme + 3;
  const size_t pathStart = u.find('/', hostStart);
  std::string_view authority = u.substr(hostStart, pathStart == std::string_view::npos ? u.npos : pathStart - hostStart);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string out(u.substr(0, hostStart));
  out += authority;
  if (pathStart != std::string_view::npos) out += u.substr(pathStart);
  return out;
}

}  // namespace pc::objectstore
