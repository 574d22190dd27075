/*
 * Sends one HTTPS request per Send call and returns either the response or an error that says how
 * far the request got. Send borrows a pair of curl handles from the client's pool, sets the
 * options, and drives the transfer step by step so that a stop request or deadline can end it
 * early. The callbacks collect the response in an Exchange on Send's stack. Connection timings are
 * read before the handle is detached, and the outcome is chosen last.
 */
#include "compat/platform/transport/curl_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "compat/platform/transport/curl_common.h"
#include "compat/platform/transport/send_error.h"

namespace pc::transport {
namespace {

using curl_detail::InFlightMark;
using curl_detail::SetBlob;
using curl_detail::StepOutcome;
using curl_detail::StepTransfer;

// The state of one call, reached by the curl callbacks through their user pointer. It must outlive
// the transfer, and req is borrowed from Send's caller.
struct Exchange {
  const HttpRequest* req = nullptr;
  size_t body_offset = 0;
  std::atomic<bool> body_started{false};
  HttpResponse resp;
};

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // curl may deliver the body in many pieces. Returning the full count tells it that all was
  // taken; a different count would abort the transfer.
  ex->resp.body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    ex->resp.headers = Headers();  // a new response (after an interim one) starts afresh
    return size * n;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t colon = line.find(':');
  // The blank line that ends the headers also arrives here and is skipped, having no colon.
  // Returning the full count keeps the transfer going.
  if (colon == std::string_view::npos || colon == 0) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  ex->resp.headers.Add(line.substr(0, colon), value);
  return size * n;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Set before the copy, so Send counts the request as written from the moment curl first asks for
  // body bytes.
  ex->body_started = true;
  const std::string& body = *ex->req->body;
  // The offset carries over between calls: a body of 100 bytes read through a 64-byte buffer gives
  // 64, then 36, and a further call gives 0, which curl takes as the end.
  size_t len = std::min(size * n, body.size() - ex->body_offset);
  std::memcpy(buf, body.data() + ex->body_offset, len);
  ex->body_offset += len;
  return len;
}

struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };

// Keeps the first byte and lowers the rest, so "POST" starts an error text as "Post".
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

}  // namespace

// The pool belongs to the client and not to a call, so later requests can use connections that
// earlier ones opened.
struct CurlClient::Shared {
  curl_detail::HandlePool pool;
};

CurlClient::CurlClient(CurlClientOptions options) : options_(std::move(options)), shared_(new Shared) {}

CurlClient::~CurlClient() = default;

std::expected<HttpResponse, errs::Error> CurlClient::Send(const CallCtx& ctx, const HttpRequest& req,
                                                          ConnTrace* trace) const {
  const std::string prefix = MethodTitle(req.method) + " \"" + req.url + "\": ";
  // A failed setup is reported as it is, without the request prefix and before a handle is taken.
  if (options_.setup_error) return std::unexpected(options_.setup_error);
  // Lives until Send returns, so the call counts as in flight on each path out. A refused mark is
  // reported like a cancellation.
  const InFlightMark mark;
  if (ctx.Canceled() || mark.refused()) {
    return std::unexpected(NewSendError(prefix + "context canceled", {.canceled = true}, errs::Canceled()));
  }
  auto timeout = options_.timeout;
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so 0.4 ms counts as passed. This must end
    // here because curl reads a timeout of 0 as no limit.
    if (left <= std::chrono::milliseconds(0)) {
      return std::unexpected(
          NewSendError(prefix + "context deadline exceeded", {.timeout = true}, errs::DeadlineExceeded()));
    }
    // The shorter limit wins: an option of 30 s with 5 s left to the deadline gives 5 s.
    timeout = std::min(timeout, left);
  }

  curl_detail::Lease lease{shared_->pool, shared_->pool.Take(options_.max_connections)};
  if (!lease.h.easy || !lease.h.multi) return std::unexpected(NewSendError(prefix + "out of memory", {}));
  CURL* c = lease.h.easy;
  Exchange ex;
  ex.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Keeps curl from using signals for its timeouts, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SHARE, shared_->pool.share());
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // curl takes this age in seconds, so idle_close must count seconds.
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_close.count()));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.max_connections);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes curl match the certificate against the host name; the option above checks the chain of
  // trust.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This is the lowest version accepted; TLS 1.3 can still be negotiated.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The buffer starts empty, so a non-zero first byte after the transfer means that a more exact
  // text is there.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  // The trust sources exclude each other, in this order: the mutual TLS set, a replacement root
  // list, extra roots. The first two clear curl's default file and directory, so the roots given
  // in the blob take their place.
  if (options_.mtls) {
    const pki::TLSClientConfig& tls = *options_.mtls;
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    SetBlob(c, CURLOPT_CAINFO_BLOB, tls.server_ca_pem);
    SetBlob(c, CURLOPT_SSLCERT_BLOB, tls.client_chain_pem);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    SetBlob(c, CURLOPT_SSLKEY_BLOB, tls.client_key_pem.Reveal());
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  } else if (!options_.trust_pem.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    SetBlob(c, CURLOPT_CAINFO_BLOB, options_.trust_pem);
  } else if (!options_.extra_trust_pem.empty()) {
    // The system store stays as curl loads it; the extra roots join it per connection.
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &curl_detail::AddExtraRoots);
    // curl keeps just this pointer, so the options must stay in place during the transfer.
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options_.extra_trust_pem);
  }

  std::unique_ptr<curl_slist, SlistFree> hdrs;
  auto add_header = [&](const std::string& line) {
    // Append returns the head of the list, or null on failure with the old list intact and still
    // owned by hdrs.
    curl_slist* next = curl_slist_append(hdrs.get(), line.c_str());
    if (next) {
      (void)hdrs.release();
      // For a list that is not empty, next is the head hdrs already held. Without the release
      // before it, reset would free the list it is about to own.
      hdrs.reset(next);
    }
  };
  for (const auto& [name, value] : req.headers.entries()) {
    // Header injection: a line break in a value would start a new header.
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n: ") != std::string::npos) {
      continue;
    }
    // In curl's syntax "Name;" sends a header with an empty value, while "Name:" would remove the
    // header.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // Removes the "Expect: 100-continue" curl may add for larger bodies, and with it the wait for an
  // interim reply.
  add_header("Expect:");
  if (req.body) {
    // For a POST curl would otherwise add a form content type that the caller did not ask for.
    if (!req.headers.Has("Content-Type")) add_header("Content-Type:");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // With the size known, curl can send a Content-Length. As no body pointer is set, the bytes
    // come from OnRead.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    // No seek function: the body can never be sent a second time behind our back.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &ex);
    // Replaces just the method word; a PUT still sends its body through the POST path.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // curl does not copy the list, so hdrs has to live until the handle is detached.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());

  CURLM* m = lease.h.multi;
  lease.attached = curl_multi_add_handle(m, c) == CURLM_OK;
  bool deadline_hit = false;
  // The function gives the milliseconds to wait before the next look at the deadline, or -1 once
  // it has passed. With 250 ms left it gives 251, with 5 s left 1000. The extra millisecond makes
  // up for the rounding down, so the wait does not end just short of the deadline.
  const StepOutcome run = StepTransfer(m, ctx.stop, [&] {
    if (ctx.DeadlinePassed()) {
      deadline_hit = true;
      return -1;
    }
    if (!ctx.deadline) return 1000;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
  });
  const bool done = run.end == StepOutcome::End::kDone;
  const bool canceled = run.stopRequested;
  CURLcode result = run.result;
  // A failure of the multi handle has no transfer result, so it is given one with its own text and
  // then takes the ordinary error path below.
  if (run.end == StepOutcome::End::kMultiFailed) {
    result = CURLE_FAILED_INIT;
    std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(run.multi));
  }

  long request_size = 0;
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_size);
  SendError::Facts facts;
  // True once request bytes went out or curl asked for the body, so a failed request that may have
  // reached the server is marked as such.
  facts.written = request_size > 0 || ex.body_started;
  // The trace is filled for failed transfers too. curl's times are microseconds counted from the
  // start, so each phase is a difference: 12000, 30000 and 75000 give 12 ms for DNS, 18 for
  // connecting and 45 for TLS.
  if (trace) {
    long connects = 0;
    curl_off_t dns = 0, conn = 0, app = 0;
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(c, CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &conn);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &app);
    char* ip = nullptr;
    curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &trace->remote_port);
    trace->remote_ip = ip ? ip : "";
    // Zero new connections alone is not enough, as a request that failed before connecting has
    // that as well; an address shows that a connection existed.
    trace->reused = connects == 0 && !trace->remote_ip.empty();
    trace->dns_ms = static_cast<long>(dns / 1000);
    trace->connect_ms = conn > dns ? static_cast<long>((conn - dns) / 1000) : 0;
    trace->tls_ms = app > conn ? static_cast<long>((app - conn) / 1000) : 0;
  }
  // From here on curl no longer works with ex, hdrs or errbuf for this transfer; the flag records
  // the detachment in the lease.
  curl_multi_remove_handle(m, c);
  lease.attached = false;

  // A transfer that finished before the stop request was acted on keeps its result.
  if (canceled && !done) {
    facts.canceled = true;
    return std::unexpected(NewSendError(prefix + "context canceled", facts, errs::Canceled()));
  }
  // Tested before the curl result, because a transfer stopped by the deadline did not end with a
  // result of its own.
  if (deadline_hit) {
    facts.timeout = true;
    return std::unexpected(NewSendError(prefix + "context deadline exceeded", facts, errs::DeadlineExceeded()));
  }
  if (result != CURLE_OK) {
    // curl's own time limit sets the same timeout fact, but without the deadline error as cause.
    facts.timeout = result == CURLE_OPERATION_TIMEDOUT;
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(result);
    // The library's text may hide the socket's reason ("Couldn't connect to server" for a reset
    // during connect); the retry decision reads it from the text.
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) {
      std::string reason = std::strerror(static_cast<int>(os_errno));
      // Added just when the text lacks it, so the reason does not appear twice.
      if (text.find(reason) == std::string::npos) text += ": " + reason;
    }
    return std::unexpected(NewSendError(prefix + text, facts));
  }
  // A status such as 404 or 500 is still a response here, not an error, so callers must check it
  // themselves.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  ex.resp.status = status;
  return std::move(ex.resp);
}

}  // namespace pc::transport
