// The echo listener: one accept thread per port, one thread per connection, Boost.Beast over a plain
// or a TLS stream.
#include "tools/devnode/echo_listener.h"

#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

namespace pc::devnode {
namespace {
namespace echo_asio = boost::asio;
namespace echo_beast = boost::beast;
namespace echo_http = echo_beast::http;
using echo_tcp = echo_asio::ip::tcp;

// The /big/ answers are written in pieces of this size, so memory use does not grow with the size
// asked for.
constexpr size_t kEchoSlice = 32 * 1024;

std::string EchoLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The number after `prefix` in `path`; -1 when there is none.
long long NumberAfter(const std::string& path, std::string_view prefix) {
  // The whole rest must be a number: "/status/204" gives 204, while "/status/204x", "/status/" and
  // a number too large for long long give -1, the last two through the exception stoll throws.
  if (!path.starts_with(prefix)) return -1;
  try {
    size_t used = 0;
    const std::string rest = path.substr(prefix.size());
    const long long n = std::stoll(rest, &used);
    return used == rest.size() ? n : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace

// Holds the sockets, threads and records behind the public class. Each port has a thread in
// AcceptLoop, which starts a Serve thread per connection; Serve sets up the stream, and Loop reads
// requests, records them and has Answer reply until one of them ends the connection. mu guards
// live, sessions and requests.
struct EchoListener::Impl {
  struct Port {
    bool tls = false;
    unsigned short number = 0;
    // Empty until Start opens the port; Stop also uses it to tell whether there is anything to
    // stop.
    std::optional<echo_tcp::acceptor> acceptor;
    std::thread thread;
    std::string url() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(number); }
  };

  const TestPki& pki;
  echo_asio::io_context io;
  std::optional<echo_asio::ssl::context> tls;
  Port ports[3];  // plain, HTTPS, second HTTPS
  // Atomic because the accept and session loops read it without holding mu.
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  // These point to sockets living on the session threads' stacks, so an entry is valid only
  // between Enter and Leave.
  std::list<echo_tcp::socket*> live;
  // Finished threads stay here too, until Stop joins them.
  std::list<std::thread> sessions;
  std::vector<EchoRequest> requests;

  explicit Impl(const TestPki& p) : pki(p) {}

  void AcceptLoop(Port& port) {
    while (!stopping) {
      boost::system::error_code ec;
      echo_tcp::socket sock(io);
      port.acceptor->accept(sock, ec);
      // Stop wakes the blocked accept by shutting the listening socket, so the flag is checked
      // before the error is looked at.
      if (stopping) return;
      if (ec) continue;
      sock.set_option(echo_tcp::no_delay(true), ec);
      std::lock_guard lk(mu);
      sessions.emplace_back([this, &port, s = std::move(sock)]() mutable { Serve(port, std::move(s)); });
    }
  }

  void Serve(const Port& port, echo_tcp::socket sock) {
    if (port.tls) {
      echo_beast::ssl_stream<echo_tcp::socket> stream(std::move(sock), *tls);
      // Registered before the handshake, so Stop can also break off a client that connects and
      // then stays silent.
      if (!Enter(&echo_beast::get_lowest_layer(stream))) return;
      boost::system::error_code ec;
      stream.handshake(echo_asio::ssl::stream_base::server, ec);
      if (!ec) Loop(port, stream);
      // Runs after a failed handshake as well: the pointer must leave the list before the stream
      // is destroyed.
      Leave(&echo_beast::get_lowest_layer(stream));
    } else {
      if (!Enter(&sock)) return;
      Loop(port, sock);
      Leave(&sock);
    }
  }

  // The socket of a running session, shut by Stop.
  bool Enter(echo_tcp::socket* s) {
    std::lock_guard lk(mu);
    // Stop sets the flag before it takes mu to walk the list. A session is therefore either in the
    // list by then, or sees the flag here and gives up.
    if (stopping) return false;
    live.push_back(s);
    return true;
  }
  void Leave(echo_tcp::socket* s) {
    std::lock_guard lk(mu);
    live.remove(s);
  }

  template <class Stream>
  void Loop(const Port& port, Stream& stream) {
    // Lives across requests because a read may take in bytes of the next one, which the following
    // round needs.
    echo_beast::flat_buffer buffer;
    while (!stopping) {
      // A parser handles one message, so each round gets a new one.
      echo_http::request_parser<echo_http::string_body> parser;
      // Raised above Beast's default for requests, which is 1 MiB; a larger body ends the
      // connection without an answer.
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      echo_http::read(stream, buffer, parser, ec);
      if (ec) return;
      auto& msg = parser.get();
      EchoRequest req;
      req.url = port.url();
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      // Without a "?" find gives npos and substr keeps the whole target: both "/echo" and
      // "/echo?a=1" have the path "/echo".
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.body = msg.body();
      {
        // Recorded before the answer is sent, so a client that has its answer can count on finding
        // the request in Requests().
        std::lock_guard lk(mu);
        requests.push_back(req);
      }
      if (!Answer(port, stream, req, msg.version(), msg.keep_alive())) return;
    }
  }

  template <class Stream>
  bool Send(Stream& stream, int status, unsigned version, bool keep, std::string body,
            const HeaderList& extra = {}, const char* contentType = "text/plain") {
    echo_http::response<echo_http::string_body> res{static_cast<echo_http::status>(status), version};
    res.set(echo_http::field::content_type, contentType);
    for (const auto& [k, v] : extra) res.set(k, v);
    res.body() = std::move(body);
    res.keep_alive(keep);
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    boost::system::error_code ec;
    echo_http::write(stream, res, ec);
    // The result tells Loop whether to read another request: false after a write error or when the
    // connection is not to be kept.
    return !ec && keep;
  }

  template <class Stream>
  bool Answer(const Port& port, Stream& stream, const EchoRequest& req, unsigned version, bool keep) {
    const std::string& path = req.path;
    auto redirect = [&](const std::string& to) { return Send(stream, 302, version, keep, "", {{"Location", to}}); };
    // A number outside 100 to 599 is no match, so "/status/700" falls through to the echo at the
    // end.
    if (long long status = NumberAfter(path, "/status/"); status >= 100 && status <= 599) {
      // These answers carry no body.
      const bool bodiless = status < 200 || status == 204 || status == 304;
      // Beast's prepare_payload throws when such an answer has a body, so the text must be empty
      // here.
      return Send(stream, static_cast<int>(status), version, keep, bodiless ? "" : "status " + std::to_string(status));
    }
    if (path == "/redirect/same") return redirect(port.url() + "/echo/same");
    if (path == "/redirect/port") return redirect(ports[2].url() + "/echo/port");
    if (path == "/redirect/scheme") return redirect("ftp://127.0.0.1:" + std::to_string(ports[0].number) + "/echo/ftp");
    if (path == "/redirect/downgrade") return redirect(ports[0].url() + "/echo/down");
    // Counts down by one per redirect: "/redirect/chain/2" leads to 1, then to 0, which no longer
    // matches and is echoed. A client thus follows two redirects.
    if (long long left = NumberAfter(path, "/redirect/chain/"); left > 0) {
      return redirect(port.url() + "/redirect/chain/" + std::to_string(left - 1));
    }
    if (path == "/stall") {
      echo_http::response<echo_http::empty_body> res{echo_http::status::ok, version};
      // Announces 100 bytes of which none are sent, so the client has its headers and keeps
      // waiting for the body.
      res.set(echo_http::field::content_length, "100");
      echo_http::response_serializer<echo_http::empty_body> sr{res};
      boost::system::error_code ec;
      echo_http::write_header(stream, sr, ec);
      std::unique_lock lk(mu);
      // The wait gives up mu, so other sessions go on working; only Stop ends it.
      stop_cv.wait(lk, [&] { return stopping.load(); });
      return false;
    }
    if (long long size = NumberAfter(path, "/big/"); size >= 0) {
      echo_http::response<echo_http::empty_body> res{echo_http::status::ok, version};
      // Set by hand because the message type has no body; the bytes are written straight to the
      // stream below.
      res.set(echo_http::field::content_length, std::to_string(size));
      res.keep_alive(keep);
      echo_http::response_serializer<echo_http::empty_body> sr{res};
      boost::system::error_code ec;
      echo_http::write_header(stream, sr, ec);
      const std::string slice(kEchoSlice, 'b');
      for (long long sent = 0; !ec && sent < size;) {
        // The last piece is cut to what is left: 70000 bytes go out as 32768, 32768 and 4464.
        const size_t n = static_cast<size_t>(std::min<long long>(size - sent, kEchoSlice));
        echo_asio::write(stream, echo_asio::buffer(slice.data(), n), ec);
        sent += static_cast<long long>(n);
      }
      return !ec && keep;
    }
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    // Names are lowered so a test can look them up in one spelling; of a header sent twice only
    // the last value remains here, while Requests() keeps both.
    for (const auto& [k, v] : req.headers) headers[EchoLower(k)] = v;
    const nlohmann::ordered_json echo{
        {"method", req.method}, {"target", req.target}, {"headers", headers}, {"body", req.body}};
    // Bytes that are not valid UTF-8 are replaced, where the default would throw. A binary body is
    // thus not echoed exactly; Requests() has the original bytes.
    return Send(stream, 200, version, keep, echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {},
                "application/json");
  }
};

EchoListener::EchoListener(const TestPki& pki) : impl_(new Impl(pki)) {
  impl_->ports[1].tls = true;
  impl_->ports[2].tls = true;
}

EchoListener::~EchoListener() { Stop(); }

bool EchoListener::Start(std::string* error) {
  try {
    auto& tls = impl_->tls.emplace(echo_asio::ssl::context::tls_server);
    tls.set_options(echo_asio::ssl::context::default_workarounds | echo_asio::ssl::context::no_sslv2 |
                    echo_asio::ssl::context::no_sslv3 | echo_asio::ssl::context::no_tlsv1 |
                    echo_asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(echo_asio::buffer(impl_->pki.server_cert_pem));
    tls.use_private_key(echo_asio::buffer(impl_->pki.server_key_pem), echo_asio::ssl::context::pem);
    for (auto& port : impl_->ports) {
      auto& acc = port.acceptor.emplace(impl_->io);
      // Port 0 lets the system choose a free port, which is read back below for the URLs.
      echo_tcp::endpoint ep(echo_asio::ip::make_address("127.0.0.1"), 0);
      acc.open(ep.protocol());
      acc.set_option(echo_asio::socket_base::reuse_address(true));
      acc.bind(ep);
      acc.listen();
      port.number = acc.local_endpoint().port();
    }
  } catch (const std::exception& e) {
    if (error) *error = std::string("echo listener: ") + e.what();
    return false;
  }
  // Threads start only once all three ports are open, so a redirect to another port finds its
  // number already set.
  for (auto& port : impl_->ports) {
    port.thread = std::thread([this, &port] { impl_->AcceptLoop(port); });
  }
  return true;
}

void EchoListener::Stop() {
  // The exchange lets one caller through; a second call, such as the destructor's after an
  // explicit Stop, returns at once.
  if (!impl_ || !impl_->ports[0].acceptor || impl_->stopping.exchange(true)) return;
  {
    // Taking mu between setting the flag and notifying keeps a stalled session from missing the
    // wake-up between its check and its wait.
    std::lock_guard lk(impl_->mu);
    impl_->stop_cv.notify_all();
  }
  for (auto& port : impl_->ports) {
    ::shutdown(port.acceptor->native_handle(), SHUT_RDWR);
    // With the accept threads joined, no new session can be added by the time the list is taken
    // below.
    if (port.thread.joinable()) port.thread.join();
    boost::system::error_code ec;
    port.acceptor->close(ec);
  }
  std::list<std::thread> sessions;
  {
    std::lock_guard lk(impl_->mu);
    // Shut down but not closed, since the session thread still owns the socket; its pending read
    // or write then ends with an error.
    for (echo_tcp::socket* s : impl_->live) ::shutdown(s->native_handle(), SHUT_RDWR);
    sessions.swap(impl_->sessions);
  }
  // Joined without mu, because a session needs it in Leave to finish.
  for (auto& s : sessions) s.join();
}

std::string EchoListener::httpUrl() const { return impl_->ports[0].url(); }
std::string EchoListener::httpsUrl() const { return impl_->ports[1].url(); }
std::string EchoListener::otherHttpsUrl() const { return impl_->ports[2].url(); }

std::vector<EchoRequest> EchoListener::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<EchoRequest> EchoListener::RequestsOf(const std::string& path) const {
  std::vector<EchoRequest> out;
  for (auto& r : Requests()) {
    // Requests() returns a copy, so moving entries out of it leaves the record untouched.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void EchoListener::Clear() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
}

}  // namespace pc::devnode
