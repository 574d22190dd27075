/*
 * Runs a blocking HTTPS server with one accept thread and one thread per connection. Start
 * prepares TLS and the socket, then launches AcceptLoop, which hands each connection to Serve;
 * that does the handshake and loops over requests: log, guard or route table, optional delay,
 * write. Impl's mutex guards the session and live-socket lists, and the stopping flag ends all
 * loops. Stop relies on a strict order: set the flag, wake the delays, end the accept thread, shut
 * the live sockets, then join the sessions.
 */
#include "tools/devnode/listener.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/x509.h>

namespace pc::devnode {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Listener::Impl {
  ListenerConfig config;
  Listener* owner = nullptr;
  // Never run: all socket calls block, and the context only serves to construct the sockets.
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> reset_accepts{0};
  std::atomic<size_t> accepted{0};
  unsigned short port = 0;

  std::mutex mu;  // guards sessions and wakes delayed answers on stop
  std::condition_variable stop_cv;
  std::list<std::shared_ptr<tcp::socket*>> live;  // raw sockets of running sessions, for Stop
  // `done` is set as the thread's last step, so AcceptLoop can tell which threads it can join
  // without waiting for a client.
  struct Session {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Session> sessions;

  void AcceptLoop();
  void Serve(tcp::socket sock);
  // True when the full delay has passed, false when Stop cut it short and the session should end.
  bool WaitDelay(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !stop_cv.wait_for(lk, d, [&] { return stopping.load(); });
  }
};

// Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
// end.
static void Reset(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

Listener::Listener(ListenerConfig config) : impl_(new Impl) {
  impl_->config = std::move(config);
  impl_->owner = this;
}

Listener::~Listener() { Stop(); }

bool Listener::Start(std::string* error) {
  try {
    auto& tls = impl_->tls.emplace(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(asio::buffer(impl_->config.server_cert_pem));
    tls.use_private_key(asio::buffer(impl_->config.server_key_pem), ssl::context::pem);
    if (!impl_->config.client_ca_pem.empty()) {
      tls.add_certificate_authority(asio::buffer(impl_->config.client_ca_pem));
      // verify_peer alone would still accept a client that sends no certificate; the second flag
      // makes the handshake fail then.
      tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
      // Needed for session resumption when client certificates are verified.
      static const unsigned char kSessionContext[] = "pc-devnode";
      SSL_CTX_set_session_id_context(tls.native_handle(), kSessionContext, sizeof kSessionContext - 1);
    }
    auto& acc = impl_->acceptor.emplace(impl_->io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), impl_->config.port);
    acc.open(ep.protocol());
    acc.set_option(asio::socket_base::reuse_address(true));
    acc.bind(ep);
    acc.listen();
    // Read back after binding, because a configured port of 0 lets the system choose one.
    impl_->port = acc.local_endpoint().port();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
  return true;
}

void Listener::Stop() {
  // Does nothing without a successful or partial Start that created the acceptor, and the exchange
  // lets only the first call through, so the destructor may follow an explicit Stop.
  if (!impl_ || !impl_->acceptor || impl_->stopping.exchange(true)) return;
  {
    // Notifying under the lock means a waiter that has just checked the flag is already asleep and
    // cannot miss the wake-up.
    std::lock_guard lk(impl_->mu);
    impl_->stop_cv.notify_all();
  }
  boost::system::error_code ec;
  // Shut the listening socket so the blocking accept returns.
  ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
  // Once this thread has ended, no session can be added to the list taken below.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor->close(ec);
  std::list<Impl::Session> sessions;
  {
    std::lock_guard lk(impl_->mu);
    for (auto& s : impl_->live) {
      // Shutting the socket makes a session's blocking read or write return with an error.
      if (*s) ::shutdown((*s)->native_handle(), SHUT_RDWR);
    }
    sessions.swap(impl_->sessions);
  }
  // Joined without the lock, because a finishing session needs mu to leave the live list; joining
  // under it would deadlock.
  for (auto& s : sessions) s.thread.join();
}

unsigned short Listener::port() const { return impl_->port; }
std::string Listener::url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
void Listener::ResetNextAccepts(int n) { impl_->reset_accepts = n; }
size_t Listener::AcceptedConnections() const { return impl_->accepted; }

void Listener::Impl::AcceptLoop() {
  while (!stopping) {
    boost::system::error_code ec;
    tcp::socket sock(io);
    acceptor->accept(sock, ec);
    if (ec || stopping) {
      if (stopping) return;
      continue;
    }
    // Counted before the reset check, so connections dropped on purpose are included.
    ++accepted;
    sock.set_option(tcp::no_delay(true), ec);
    // fetch_sub returns the value before the subtraction: after ResetNextAccepts(2) it yields 2,
    // 1, 0, so exactly two connections are reset. The counter then runs below zero, which the next
    // ResetNextAccepts overwrites.
    if (reset_accepts.fetch_sub(1) > 0) {
      Reset(sock);
      continue;
    }
    std::lock_guard lk(mu);
    // Finished sessions are joined here so a long-running node does not pile up threads.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (*it->done) {
        // Joining under mu cannot deadlock here: `done` is set after Serve returned, when the
        // thread no longer needs the lock.
        it->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions.push_back({std::thread([this, done, s = std::move(sock)]() mutable {
                          Serve(std::move(s));
                          *done = true;
                        }),
                        done});
  }
}

void Listener::Impl::Serve(tcp::socket sock) {
  beast::ssl_stream<tcp::socket> stream(std::move(sock), *tls);
  // Points into `stream`, which lives on this thread's stack, so the entry must be gone from
  // `live` before Serve returns.
  auto handle = std::make_shared<tcp::socket*>(&beast::get_lowest_layer(stream));
  std::list<std::shared_ptr<tcp::socket*>>::iterator self;
  {
    std::lock_guard lk(mu);
    // Checked under the lock Stop uses: a session either sees the flag here or is listed before
    // Stop walks the live sockets.
    if (stopping) return;
    self = live.insert(live.end(), handle);
  }
  auto leave = [&] {
    std::lock_guard lk(mu);
    live.erase(self);
  };
  if (config.handshake_delay.count() > 0 && !WaitDelay(config.handshake_delay)) {
    leave();
    return;
  }
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) {
    leave();
    return;
  }
  std::string subject;
  // The call hands over a reference that must be freed. Without a client certificate it is null
  // and the subject stays empty.
  if (X509* peer = SSL_get_peer_certificate(stream.native_handle())) {
    char buf[512];
    X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
    subject = buf;
    X509_free(peer);
  }
  // Kept across requests, since one read may already pull in bytes of the next request; the parser
  // is made anew for each message.
  beast::flat_buffer buffer;
  while (!stopping) {
    http::request_parser<http::string_body> parser;
    // Raises the library's default limit to 64 MiB; a larger body makes the read fail and ends the
    // connection.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec) break;
    auto& msg = parser.get();
    NodeRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // "/a?x=1" splits into path "/a" and query "x=1"; without a question mark the whole target is
    // the path.
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = msg.body();
    req.client_subject = subject;
    // Logged before the guard runs, so refused requests are on record too.
    owner->log().Append(req);

    std::optional<NodeResponse> guarded = config.guard ? config.guard(req) : std::nullopt;
    NodeResponse out;
    try {
      // An exception leaving a session thread would end the whole process, so a throwing handler
      // is answered with a 500.
      out = guarded ? std::move(*guarded) : owner->routes().Dispatch(req);
    } catch (const std::exception& e) {
      out = NodeResponse::Json(500, std::string(R"({"code":500,"message":"handler failed"})"));
    }
    // The request has been logged and handled by now; the client just sees the connection break.
    if (out.reset) {
      Reset(beast::get_lowest_layer(stream));
      break;
    }
    if (out.delay.count() > 0 && !WaitDelay(out.delay)) break;
    http::response<http::string_body> res{static_cast<http::status>(out.status), msg.version()};
    // set replaces a field of the same name, so the last of several equal names is the one sent.
    for (const auto& [k, v] : out.headers) res.set(k, v);
    res.body() = out.body;
    res.keep_alive(msg.keep_alive());
    // Derives the content length from the body, so it has to come after the body is assigned.
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  stream.shutdown(ec);
  leave();
}

}  // namespace pc::devnode
