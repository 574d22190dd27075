// The client of object-store addresses: a PUT of a known length read from a stream, a GET whose body
// reaches the caller in reads of 32 KiB, HTTP/1.1. Peer verification is always on (the system store,
// plus the development server CA in development builds); no client certificate, identity header or
// token is ever added. Redirects are followed as a browser-grade default client does: at most 10, to
// http or https only, never from https to http; 307 and 308 send the body again from its start.
// A request is never repeated on its own. It connects within 15 s and fails when no byte moves for
// 30 s (50105); a caller's cancel check stops it between reads and while it waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "compat/platform/transport/call_ctx.h"
#include "compat/platform/transport/headers.h"
#include "tools/errs/errs.h"

namespace pc::objectstore {

inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kNoProgressLimit{30};
inline constexpr size_t kReadSize = 32 * 1024;
inline constexpr int kMaxRedirects = 10;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds no_progress_limit = kNoProgressLimit;
  std::string trust_pem;        // when set, only these roots are trusted
  std::string extra_trust_pem;  // roots trusted besides the system store
  long max_connections = 16;
};

struct Request {
  std::string method = "GET";
  std::string url;
  transport::Headers headers;
  // Sent with exactly `body_length` bytes from the stream's position at the call; none: no body.
  std::istream* body = nullptr;
  int64_t body_length = 0;
};

struct Head {
  long status = 0;
  transport::Headers headers;
  std::string url;  // the address that answered (after redirects)
};

// Each piece of the final answer's body, in order (at most kReadSize bytes); an error stops the
// transfer and is returned.
using BodySink = std::function<errs::Error(const Head& head, std::string_view piece)>;
// Polled before every read and while the transfer waits; an error stops it and is returned.
using CancelCheck = std::function<errs::Error()>;

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer's status and headers once its body went to `sink` (a body nobody asked for is read
  // and dropped). Failures: the call's stop 50104, the call's deadline, a transport failure, a stall
  // or a refused redirect 50105, a body stream shorter than its length 50105; the sink's and the
  // cancel check's own errors as they come.
  std::expected<Head, errs::Error> Send(const transport::CallCtx& ctx, const Request& req, const BodySink& sink,
                                        const CancelCheck& cancel = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

ClientOptions DefaultClientOptions(bool development_build);
// The process's client (made on first use, never destroyed).
const Client& DefaultClient();
// The client object transfers use: the process's client, or, after a shorter no-progress limit was
// set (tests), a client of its own with that limit. Zero or less restores the process's client.
std::shared_ptr<const Client> TransferClient();
void SetTransferNoProgressLimit(std::chrono::milliseconds limit);

// Scheme, host and path of an address, for log lines: the query (signatures), the fragment and any
// user information are dropped.
std::string RedactURL(std::string_view url);

}  // namespace pc::objectstore
