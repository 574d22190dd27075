// The only translation unit of the long connection that sees the network library. Every socket
// operation runs on the connection's I/O thread; the blocking calls of the seam hand their work to
// that thread and wait for its completion. Deadlines are clock timers that close the socket when a
// read or a write outlives them.
#include "internal/interaction/default_long_conn.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "internal/interaction/ws_url.h"
#include "pkg/common/thread_name.h"
#include "tools/errs/text_without_stacks.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using WsStream = websocket::stream<ssl::stream<tcp::socket>>;
using boost::system::error_code;

// RFC 6455 limits the application data of a control frame.
constexpr size_t kMaxControlPayload = 125;

// The object is allocated once and never freed, so it stays usable while other statics are
// destroyed at exit. The returned reference is valid for the life of the process.
const errs::Error& ErrClosedConn() {
  static const auto* e = new errs::Error(errs::New("use of closed network connection"));
  return *e;
}
const errs::Error& ErrTimeout() {
  static const auto* e = new errs::Error(errs::New("i/o timeout"));
  return *e;
}

// One result handed from the I/O thread to the waiting caller.
template <class T>
class Completion {
 public:
  // The value is stored under the mutex and the waiter tests it as its predicate, so a Set that
  // comes before Wait is not lost. Both sides hold the Completion through a shared pointer, which
  // keeps it alive during the notify even if the waiter has already returned.
  void Set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
    }
    cv_.notify_all();
  }
  // Moves the value out, so one Completion serves one Wait.
  T Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// Builds a client context from PEM data in memory. Each credential step checks its own error, so a
// failed dial names the part that could not be loaded.
std::expected<ssl::context, errs::Error> MakeTLSContext(const pki::TLSClientConfig& cfg) {
  ssl::context tls(ssl::context::tls_client);
  error_code ec;
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_compression, ec);
  // Only the deployment's CA is trusted: no system roots are loaded.
  tls.add_certificate_authority(asio::buffer(cfg.server_ca_pem), ec);
  if (ec) return std::unexpected(errs::New("server CA not usable: " + ec.message()));
  tls.use_certificate_chain(asio::buffer(cfg.client_chain_pem), ec);
  if (ec) return std::unexpected(errs::New("client certificate not usable: " + ec.message()));
  const std::string_view key = cfg.client_key_pem.Reveal();
  tls.use_private_key(asio::buffer(key.data(), key.size()), ssl::context::pem, ec);
  // Unlike the two certificate errors, this one carries no library text.
  if (ec) return std::unexpected(errs::New("client key not usable"));
  tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  return tls;
}

// What a finished read hands from the I/O thread to Read; the payload itself travels in the shared
// buffer.
struct ReadDone {
  error_code ec;
  int kind = 0;
  std::string closeText;  // the server's close frame, when it sent one
};

// Parses without resolving anything. The answer decides whether the dial skips name resolution and
// whether it sends a server name in the TLS handshake.
bool IsIPLiteral(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// One dialled connection with its own I/O thread. Handlers on the I/O thread hold the session by
// plain pointer: the destructor joins the thread after closing the socket, so none outlives it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ssl::context tls, std::shared_ptr<timer::Clock> clock)
      : clock_(std::move(clock)), work_(asio::make_work_guard(ioc_)), tls_(std::move(tls)), ws_(ioc_, tls_) {}

  ~Session() {
    (void)Close();
    // The thread is not joinable when StartIo was never called.
    if (io_.joinable()) {
      if (io_.get_id() == std::this_thread::get_id()) io_.detach();
      else io_.join();
    }
  }

  void StartIo(const std::string& tag) {
    io_ = std::thread([this, tag] {
      common::NameCurrentThread(tag, "io");
      // An exception thrown by a handler leaves run(), and the loop enters it again so the
      // remaining handlers still execute. A normal return means the work guard is gone and nothing
      // is pending, which ends the thread.
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          vylog::Warn(nullptr, "long connection io panic", nullptr, {"panic info", std::string("panic: ") + e.what()});
        }
      }
    });
  }

  void SetHandlers(ControlHandler ping, ControlHandler pong) {
    std::lock_guard lock(mu_);
    ping_ = std::move(ping);
    pong_ = std::move(pong);
  }

  // Starts the dial on the I/O thread and blocks until one of its steps reports. Cancellation and
  // the time limit do not wake the caller directly: they call Expire, which closes the socket, so
  // the pending step fails and completes the dial. StartIo must have run before, or nothing would
  // execute the steps.
  DialResult Handshake(const ccontext::ContextPtr& ctx, const WsURL& url) {
    auto done = std::make_shared<Completion<error_code>>();
    // The callbacks hold a weak pointer, so a timer or context that lives longer does not keep the
    // session alive.
    std::weak_ptr<Session> weak = weak_from_this();
    auto onDone = ctx->OnDone([weak, ctx] {
      if (auto self = weak.lock()) self->Expire(ctx->Err() ? ctx->Err() : errs::Canceled());
    });
    auto limit = clock_->AfterFunc(kHandshakeTimeout.Get(), [weak] {
      if (auto self = weak.lock()) self->Expire(errs::New("websocket: handshake timeout"));
    });
    const std::string hostPort = url.HostHeader();
    const bool posted = Post([this, done, url, hostPort] {
      // Status 0 marks that no HTTP response has arrived; the caller tests for it after the wait.
      response_.result(http::status::unknown);
      if (IsIPLiteral(url.host)) {
        Connect(done, url, hostPort, {tcp::endpoint(asio::ip::make_address(url.host), url.port)});
        return;
      }
      // Created on the I/O thread because ShutSocket, which may cancel it, runs there too.
      resolver_.emplace(ioc_);
      resolver_->async_resolve(url.host, std::to_string(url.port),
                               [this, done, url, hostPort](error_code ec, tcp::resolver::results_type found) {
                                 if (ec) return done->Set(ec);
                                 Connect(done, url, hostPort, {found.begin(), found.end()});
                               });
    });
    if (!posted) return {std::nullopt, ErrClosedConn()};
    error_code ec = done->Wait();
    limit->Stop();
    // A context that ended or a limit that passed wins even over a handshake that got through.
    errs::Error reason = ExpiredReason();

    DialResult result;
    // A server that refuses the upgrade still sends a response, so status, headers and a shortened
    // body are returned along with the error. A dial that failed before the upgrade leaves the
    // status at 0 and gives no response.
    if (response_.result_int() != 0) {
      HandshakeResponse r;
      r.status = static_cast<int>(response_.result_int());
      for (const auto& field : response_) r.headers[std::string(field.name_string())] = std::string(field.value());
      const std::string& body = response_.body();
      r.body = body.substr(0, std::min(body.size(), kRefusalBodyLimit));
      result.response = std::move(r);
    }
    if (reason) result.err = reason;
    else if (ec) result.err = errs::New("dial " + hostPort + ": " + ec.message());
    return result;
  }

  // Posts one read and blocks until it completes. Beast permits a single read in flight on a
  // stream, so callers must not overlap reads. Errors are ranked: the reason the session expired,
  // then the server's close frame, then the network error.
  ReadResult Read(int64_t limit) {
    auto done = std::make_shared<Completion<ReadDone>>();
    // The buffer is shared with the posted handler because it must stay in place until the
    // asynchronous read is done.
    auto buffer = std::make_shared<beast::flat_buffer>();
    {
      std::lock_guard lock(mu_);
      if (closed_) return {0, {}, ErrClosedConn()};
      if (expired_) return {0, {}, expired_};
      // OnReadDeadline does nothing while no read runs, so a deadline that passed between two
      // reads is caught here.
      if (readDeadline_ && clock_->Now() >= *readDeadline_) return {0, {}, ErrTimeout()};
      // Flag and post happen under the same lock as the closed and expired checks. Close and
      // Expire post their socket shutdown under that lock too, so it queues behind this read and
      // fails it; a read posted after the shutdown is ruled out by the checks.
      reading_ = true;
      asio::post(ioc_, [this, done, buffer, limit] {
        // Zero and negative limits both become 0, which Beast takes as no limit. The stream is
        // touched on the I/O thread alone, so the limit is set here and not in the caller.
        ws_.read_message_max(limit > 0 ? static_cast<uint64_t>(limit) : 0);
        ws_.async_read(*buffer, [this, done](error_code ec, size_t) {
          // Done on this thread: a deadline that passes from now on finds no read to fail.
          {
            std::lock_guard done_lock(mu_);
            reading_ = false;
          }
          ReadDone r{ec, ws_.got_text() ? TextMessage : BinaryMessage, {}};
          if (ec == websocket::error::closed) {
            const auto& why = ws_.reason();
            r.closeText = "websocket: close " + std::to_string(why.code) + " " +
                          std::string(why.reason.data(), why.reason.size());
          }
          done->Set(std::move(r));
        });
      });
    }
    ReadDone r = done->Wait();
    if (!r.ec) return {r.kind, beast::buffers_to_string(buffer->data()), nullptr};
    // Closing the socket makes Beast report an aborted operation; the stored reason tells the
    // caller why, for instance a timeout.
    if (auto reason = ExpiredReason()) return {0, {}, reason};
    if (!r.closeText.empty()) return {0, {}, errs::New(r.closeText)};
    return {0, {}, OpError(r.ec)};
  }

  // Sends one frame or message and blocks until it is written. Beast allows one message write in
  // flight, so callers have to serialise data writes. For a close message the data is not sent:
  // the frame carries the normal close code.
  errs::Error Write(int kind, std::string_view data) {
    // Beast keeps control payloads in a fixed string of 125 bytes and throws when given more. A
    // ping of 126 bytes is therefore turned down before it reaches the I/O thread.
    if ((kind == PingMessage || kind == PongMessage) && data.size() > kMaxControlPayload) {
      return errs::New("websocket: control frame payload too long");
    }
    if (kind != TextMessage && kind != BinaryMessage && kind != PingMessage && kind != PongMessage &&
        kind != CloseMessage) {
      return errs::New("websocket: unknown message kind " + std::to_string(kind));
    }
    auto done = std::make_shared<Completion<error_code>>();
    // The completion handler owns this copy, so the bytes stay valid for as long as Beast may read
    // them.
    auto payload = std::make_shared<std::string>(data);
    std::shared_ptr<timer::Timer> limit;
    {
      std::lock_guard lock(mu_);
      if (closed_) return ErrClosedConn();
      if (expired_) return expired_;
      if (writeDeadline_) {
        // The deadline is a point in time, and the timer gets what is left of it: set to 10
        // seconds and followed by a write 4 seconds later, it leaves 6.
        const auto left = *writeDeadline_ - clock_->Now();
        if (left <= timer::Duration::zero()) return ErrTimeout();
        std::weak_ptr<Session> weak = weak_from_this();
        // The timer remembers the generation of its own write, and completion raises the counter
        // again. If the counter was 4, the timer holds 5 and the finished write leaves 6, so a
        // late callback no longer matches and does not expire a healthy session.
        const uint64_t generation = ++writeGeneration_;
        limit = clock_->AfterFunc(left, [weak, generation] {
          if (auto self = weak.lock()) self->OnWriteDeadline(generation);
        });
      }
      writing_ = true;
      // Posted under the lock that checked closed_ and expired_, so a later shutdown queues behind
      // the write and makes it fail instead of leaving the caller waiting.
      asio::post(ioc_, [this, done, payload, kind] {
        auto complete = [this, done, payload](error_code ec, size_t = 0) {
          // Done on this thread: the write deadline that passes from now on finds no write to fail.
          {
            std::lock_guard done_lock(mu_);
            writing_ = false;
            ++writeGeneration_;
          }
          done->Set(ec);
        };
        switch (kind) {
          case TextMessage:
          case BinaryMessage:
            // Selects the opcode for the next message, so it has to come before the write.
            ws_.text(kind == TextMessage);
            ws_.async_write(asio::buffer(*payload), complete);
            break;
          case PingMessage:
            ws_.async_ping(websocket::ping_data(payload->data(), payload->size()), complete);
            break;
          case PongMessage:
            ws_.async_pong(websocket::ping_data(payload->data(), payload->size()), complete);
            break;
          default:
            ws_.async_close(websocket::close_code::normal, complete);
            break;
        }
      });
    }
    const error_code ec = done->Wait();
    if (limit) limit->Stop();
    // A write that got through counts as a success even if the session expired in the meantime.
    if (!ec) return nullptr;
    if (auto reason = ExpiredReason()) return reason;
    return OpError(ec);
  }

  // Can be called repeatedly; later calls return no error. It only queues the shutdown and does
  // not wait for it, so a running read or write returns its error a little later.
  errs::Error Close() {
    std::lock_guard lock(mu_);
    if (closed_) return nullptr;
    closed_ = true;
    if (readTimer_) readTimer_->Stop();
    asio::post(ioc_, [this] {
      ShutSocket();
      // Without the guard, run() returns once the aborted operations have delivered their
      // handlers, and the I/O thread ends.
      work_.reset();
    });
    return nullptr;
  }

  // Applies to a read already running as well as to later ones. The timer covers the running read,
  // while the stored time is checked by Read before it starts.
  void SetReadDeadline(timer::Duration d) {
    std::lock_guard lock(mu_);
    // A closed session reads no more: no timer may outlive it.
    if (closed_) return;
    readDeadline_ = clock_->Now() + d;
    // A callback of the replaced timer that still fires carries the older number and is ignored.
    const uint64_t generation = ++readDeadlineGeneration_;
    if (readTimer_) readTimer_->Stop();
    std::weak_ptr<Session> weak = weak_from_this();
    readTimer_ = clock_->AfterFunc(d, [weak, generation] {
      if (auto self = weak.lock()) self->OnReadDeadline(generation);
    });
  }

  // Arms no timer: each Write derives its own from this time, so a write already running keeps the
  // deadline it started with.
  void SetWriteDeadline(timer::Duration d) {
    std::lock_guard lock(mu_);
    writeDeadline_ = clock_->Now() + d;
  }

  std::string LocalAddr() const {
    std::lock_guard lock(mu_);
    return localAddr_;
  }

  // Only from the I/O thread, while a read runs: Beast answers pings with pongs itself.
  void OnControlFrame(websocket::frame_type kind, beast::string_view payload) {
    // The handler is copied under the lock and called without it, so it may replace handlers or
    // close the session. It must not read or write on this session, since those calls wait for the
    // very thread it runs on.
    ControlHandler handler;
    {
      std::lock_guard lock(mu_);
      if (kind == websocket::frame_type::ping) handler = ping_;
      else if (kind == websocket::frame_type::pong) handler = pong_;
    }
    if (!handler) return;
    // An error from the handler ends the session, and the running read returns that error.
    if (auto err = handler(std::string_view(payload.data(), payload.size()))) Expire(err);
  }

  // Dial calls this after the handshake and before it publishes the session, so the callback is
  // queued ahead of the first read.
  void InstallControlCallback() {
    Post([this] {
      ws_.control_callback(
          [this](websocket::frame_type kind, beast::string_view payload) { OnControlFrame(kind, payload); });
    });
  }

 private:
  // Runs `fn` on the I/O thread unless the session is closed.
  template <class F>
  bool Post(F&& fn) {
    // Holding the lock across check and post keeps the work ahead of the shutdown that Close
    // queues.
    std::lock_guard lock(mu_);
    if (closed_) return false;
    asio::post(ioc_, std::forward<F>(fn));
    return true;
  }

  // The steps after name resolution, each on the I/O thread; a step finds the dial expired first.
  void Connect(const std::shared_ptr<Completion<error_code>>& done, const WsURL& url, const std::string& hostPort,
               std::vector<tcp::endpoint> endpoints) {
    // Connecting opens the socket, which would undo a shutdown that has already run. Expire stores
    // its reason before it posts the shutdown, so a step that finds no reason here is still closed
    // by the later shutdown.
    if (ExpiredReason()) return done->Set(asio::error::operation_aborted);
    asio::async_connect(beast::get_lowest_layer(ws_), endpoints,
                        [this, done, url, hostPort](error_code ec, const tcp::endpoint&) {
                          // The connect may have succeeded just before the expiry, with its
                          // handler still queued.
                          if (!ec && ExpiredReason()) ec = asio::error::operation_aborted;
                          if (ec) return done->Set(ec);
                          auto& tls = ws_.next_layer();
                          // The server name extension carries DNS names and no IP addresses, so it
                          // is left out for a literal.
                          if (!IsIPLiteral(url.host)) SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str());
                          // Peer verification alone checks the chain; this also ties the
                          // certificate to the dialled host, for names and IP literals alike.
                          tls.set_verify_callback(ssl::host_name_verification(url.host));
                          tls.async_handshake(ssl::stream_base::client, [this, done, url, hostPort](error_code ec2) {
                            if (!ec2 && ExpiredReason()) ec2 = asio::error::operation_aborted;
                            if (ec2) return done->Set(ec2);
                            Upgrade(done, url, hostPort);
                          });
                        });
  }

  void Upgrade(const std::shared_ptr<Completion<error_code>>& done, const WsURL& url, const std::string& hostPort) {
    // The upgrade request carries no header beyond the ones RFC 6455 needs.
    ws_.set_option(
        websocket::stream_base::decorator([](websocket::request_type& req) { req.erase(http::field::user_agent); }));
    // The response is filled in for a refused upgrade too, and Handshake reads it after the
    // completion is set.
    ws_.async_handshake(response_, hostPort, url.Target(), [this, done](error_code ec) {
      if (!ec) {
        error_code failed;
        const tcp::endpoint local = beast::get_lowest_layer(ws_).local_endpoint(failed);
        std::lock_guard lock(mu_);
        // Failing to learn the local endpoint does not fail the dial; the address stays empty.
        if (!failed) {
          const std::string ip = local.address().to_string();
          // An IPv6 address contains colons itself, so brackets set it apart from the port.
          localAddr_ = (local.address().is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(local.port());
        }
      }
      done->Set(ec);
    });
  }

  void OnWriteDeadline(uint64_t generation) {
    {
      std::lock_guard lock(mu_);
      // A mismatch means that the write has ended or a newer one has begun. The lock is released
      // before Expire, which takes the same non-recursive mutex.
      if (generation != writeGeneration_ || !writing_) return;
    }
    Expire(ErrTimeout());
  }

  // Fails the running operation with `reason` by closing the socket under it.
  void Expire(const errs::Error& reason) {
    std::lock_guard lock(mu_);
    // The first reason is kept; later expiries and those after Close change nothing.
    if (closed_ || expired_) return;
    expired_ = reason;
    asio::post(ioc_, [this] { ShutSocket(); });
  }

  void OnReadDeadline(uint64_t generation) {
    {
      std::lock_guard lock(mu_);
      // A newer deadline replaced this one, or no read runs: the next read checks the deadline itself.
      if (generation != readDeadlineGeneration_ || !reading_) return;
    }
    Expire(ErrTimeout());
  }

  // Runs on the I/O thread. Pending operations complete with an error, which is what releases the
  // blocked callers. There is no resolver when the host was an IP literal.
  void ShutSocket() {
    error_code ignored;
    if (resolver_) resolver_->cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

  errs::Error ExpiredReason() {
    std::lock_guard lock(mu_);
    return expired_;
  }

  // The size limit is reported first, even if the session has been closed since. Otherwise a local
  // Close explains the failure better than the library's text.
  errs::Error OpError(const error_code& ec) {
    if (ec == websocket::error::message_too_big) return errs::New("websocket: read limit exceeded");
    {
      std::lock_guard lock(mu_);
      if (closed_) return ErrClosedConn();
    }
    return errs::New(ec.message());
  }

  const std::shared_ptr<timer::Clock> clock_;
  asio::io_context ioc_;
  // Keeps run() from returning while no operation is pending; released by Close.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  // Declared after the I/O context and before the stream, because the stream refers to both and
  // must be destroyed first.
  ssl::context tls_;
  WsStream ws_;
  std::optional<tcp::resolver> resolver_;  // I/O thread only
  // Written on the I/O thread during the dial and read by the caller once the completion is set,
  // so it needs no lock.
  http::response<http::string_body> response_;
  std::thread io_;

  // Guards the members below it, which callers, timers and the I/O thread share.
  mutable std::mutex mu_;
  bool closed_ = false;
  // Empty while the session is usable; once set it is not cleared, and reads and writes return it.
  errs::Error expired_;
  bool reading_ = false;
  std::optional<timer::TimePoint> readDeadline_;
  uint64_t readDeadlineGeneration_ = 0;
  std::shared_ptr<timer::Timer> readTimer_;
  std::optional<timer::TimePoint> writeDeadline_;
  bool writing_ = false;
  uint64_t writeGeneration_ = 0;
  std::string localAddr_;
  ControlHandler ping_;
  ControlHandler pong_;
};

// Keeps the settings that outlast a single connection and forwards each call to the current
// session. Dialling again replaces the session, since a closed or expired one is not revived.
class DefaultLongConn final : public LongConn {
 public:
  explicit DefaultLongConn(DefaultLongConnOptions options)
      : tls_(options.tls ? std::move(options.tls) : std::function<pki::TLSOutcome()>(&pki::TLSConfig)),
        clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()),
        tag_(std::move(options.threadTag)) {}

  ~DefaultLongConn() override {
    if (auto s = Current()) (void)s->Close();
  }

  // The closed session stays current, so a second call returns no error; the closed error appears
  // only if no dial has succeeded.
  errs::Error Close() override {
    auto s = Current();
    return s ? s->Close() : ErrClosedConn();
  }

  // Configuration, address and context are checked before a session or thread exists. The new
  // session becomes current only after a successful handshake, so a failed dial leaves the
  // previous connection in use.
  DialResult Dial(const ccontext::ContextPtr& ctx, std::string_view address) override {
    const ccontext::ContextPtr dialCtx = ctx ? ctx : ccontext::Context::Background();
    auto tls = tls_();
    if (!tls) {
      return {std::nullopt,
              errs::New("no TLS configuration for the long connection: " + errs::TextWithoutStacks(tls.error()))};
    }
    auto url = ParseWsURL(address);
    if (!url) return {std::nullopt, url.error()};
    // The address carries the access token: it never travels without TLS.
    if (url->scheme != "wss") return {std::nullopt, errs::New("refusing a WebSocket address without TLS")};
    auto context = MakeTLSContext(*tls);
    if (!context) return {std::nullopt, context.error()};
    if (dialCtx->Done()) return {std::nullopt, dialCtx->Err()};

    auto session = std::make_shared<Session>(std::move(*context), clock_);
    {
      std::lock_guard lock(mu_);
      session->SetHandlers(ping_, pong_);
    }
    session->StartIo(tag_);
    DialResult result = session->Handshake(dialCtx, *url);
    if (result.err) {
      (void)session->Close();
      return result;
    }
    session->InstallControlCallback();
    std::shared_ptr<Session> previous;
    {
      std::lock_guard lock(mu_);
      // The swap happens under the lock and the old session is closed outside it. Callers still
      // blocked in the old session hold their own reference and return with an error.
      previous = std::exchange(current_, session);
      everConnected_ = true;
    }
    if (previous) (void)previous->Close();
    return result;
  }

  // Tells whether a dial has ever succeeded; it stays false after Close.
  bool IsNil() const override {
    std::lock_guard lock(mu_);
    return !everConnected_;
  }

  std::string LocalAddr() const override {
    auto s = Current();
    return s ? s->LocalAddr() : std::string();
  }

  ReadResult ReadMessage() override {
    auto s = Current();
    if (!s) return {0, {}, ErrClosedConn()};
    int64_t limit = 0;
    {
      std::lock_guard lock(mu_);
      // Taken afresh for each message, so a changed limit counts from the next read.
      limit = readLimit_;
    }
    return s->Read(limit);
  }

  void SetPingHandler(ControlHandler handler) override {
    std::lock_guard lock(mu_);
    ping_ = std::move(handler);
    if (current_) current_->SetHandlers(ping_, pong_);
  }

  void SetPongHandler(ControlHandler handler) override {
    std::lock_guard lock(mu_);
    pong_ = std::move(handler);
    if (current_) current_->SetHandlers(ping_, pong_);
  }

  // Without a session this does nothing and the deadline is not remembered for a later dial.
  errs::Error SetReadDeadline(timer::Duration d) override {
    if (auto s = Current()) s->SetReadDeadline(d);
    return nullptr;
  }

  void SetReadLimit(int64_t bytes) override {
    std::lock_guard lock(mu_);
    readLimit_ = bytes;
  }

  errs::Error SetWriteDeadline(timer::Duration d) override {
    if (auto s = Current()) s->SetWriteDeadline(d);
    return nullptr;
  }

  errs::Error WriteMessage(int kind, std::string_view data) override {
    auto s = Current();
    if (!s) return ErrClosedConn();
    return s->Write(kind, data);
  }

 private:
  // Returns a counted reference, so the session survives a concurrent redial while the caller uses
  // it outside the lock.
  std::shared_ptr<Session> Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  const std::function<pki::TLSOutcome()> tls_;
  const std::shared_ptr<timer::Clock> clock_;
  const std::string tag_;
  mutable std::mutex mu_;  // never held while waiting for the I/O thread
  std::shared_ptr<Session> current_;
  bool everConnected_ = false;
  int64_t readLimit_ = 0;
  ControlHandler ping_;
  ControlHandler pong_;
};

}  // namespace

LongConnPtr NewDefaultLongConn(DefaultLongConnOptions options) {
  return std::make_shared<DefaultLongConn>(std::move(options));
}

}  // namespace pc::interaction
