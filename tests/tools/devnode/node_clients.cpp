/*
 * Gives the tests two blocking clients for TLS servers on the loopback address: a WebSocket client
 * that keeps its connection, and an HTTPS POST that opens a new one for each call. A WebSocket
 * call starts an asynchronous operation whose handler sets a flag, and then runs the I/O on the
 * caller's own thread until the flag is set or the time is up. Nothing moves between calls, since
 * no thread runs in the background. Connect has to come first, as sending, reading, pinging and
 * closing fail without a stream, and a call that times out closes the connection.
 */
#include "node_clients.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/interaction/ws_frame.h"

namespace pc::devnode_test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct WsTestClient::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  // Empty until Connect. Declared after io and tls, on which the stream is built, so it is
  // destroyed before them.
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  // Payloads in order of arrival. They are not cleared by a new Connect.
  std::vector<std::string> pings, pongs;

  // Runs the I/O until `done` or the limit; false on the limit (the connection is then closed).
  bool RunUntil(const bool& done, Limit limit) {
    // A context that ran out of work in an earlier call is stopped and would return at once
    // without this.
    io.restart();
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) {
      io.run_one_until(until);
      if (io.stopped()) io.restart();
    }
    // An operation that finished just as the limit passed still counts as done.
    if (done) return true;
    beast::error_code ec;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ec);
    // Closing the socket makes the pending operation fail. Its handler is run here, while the
    // caller's flag, result and buffer still exist; the handlers hold references to these locals,
    // which would dangle in a later run.
    io.restart();
    io.poll();
    return false;
  }
};

WsTestClient::WsTestClient(const devnode::TestPki& pki, bool client_cert) : impl_(new Impl) {
  impl_->tls.add_certificate_authority(asio::buffer(pki.ca_pem));
  impl_->tls.set_verify_mode(ssl::verify_peer);
  // Without the certificate the handshake simply offers none, and it is up to the server whether
  // it goes on.
  if (client_cert) {
    impl_->tls.use_certificate_chain(asio::buffer(pki.client_cert_pem));
    impl_->tls.use_private_key(asio::buffer(pki.client_key_pem), ssl::context::pem);
  }
}

WsTestClient::~WsTestClient() = default;

WsUpgrade WsTestClient::Connect(unsigned short port, const std::string& target, Limit limit) {
  WsUpgrade out;
  // Replaces the stream of an earlier Connect, so one client can connect again.
  auto& ws = impl_->ws.emplace(impl_->io, impl_->tls);
  // The certificate must be issued for the loopback address, not just signed by the test
  // authority.
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  ws.binary(true);
  // Beast calls this only while a read is running, so pings and pongs show up in the lists only
  // after a Read.
  ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) impl_->pings.emplace_back(payload);
    if (kind == websocket::frame_type::pong) impl_->pongs.emplace_back(payload);
  });
  bool done = false;
  beast::error_code result;
  websocket::response_type res;
  res.result(0u);  // stays 0 unless the node answered
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  // Three steps, each started by the handler of the one before: TCP, TLS, then the WebSocket
  // upgrade. The first error ends the chain by setting done, so the wait below does not have to
  // run to its limit.
  beast::get_lowest_layer(ws).async_connect(ep, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    ws.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code ec2) {
      if (ec2) {
        result = ec2;
        done = true;
        return;
      }
      ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), target, [&](beast::error_code ec3) {
        result = ec3;
        done = true;
      });
    });
  });
  if (!impl_->RunUntil(done, limit)) {
    out.timed_out = true;
    out.error = "timed out";
    return out;
  }
  // A refused upgrade is an error too, but the server's answer has been read by then. Status,
  // headers and body are therefore copied in either case, and a test can look at the reason for
  // the refusal.
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  out.ok = !result;
  if (result) out.error = result.message();
  return out;
}

bool WsTestClient::Send(const interaction::GeneralWsReq& req) {
  // A request that cannot be encoded returns false and sends nothing.
  auto frame = interaction::EncodeRequestFrame(req);
  return frame && SendBinary(*frame);
}

bool WsTestClient::SendBinary(const std::string& bytes) {
  if (!impl_->ws) return false;
  bool done = false;
  beast::error_code result;
  impl_->ws->binary(true);
  // The buffer only refers to bytes, which stays valid because the call waits for the write to
  // end.
  impl_->ws->async_write(asio::buffer(bytes), [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  return impl_->RunUntil(done, kLimit) && !result;
}

// True means that the ping was written. The matching pong is seen only in a later Read.
bool WsTestClient::Ping(const std::string& payload) {
  if (!impl_->ws) return false;
  bool done = false;
  beast::error_code result;
  impl_->ws->async_ping(websocket::ping_data(payload.c_str()), [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  return impl_->RunUntil(done, kLimit) && !result;
}

bool WsTestClient::Close(uint16_t code) {
  if (!impl_->ws) return false;
  bool done = false;
  beast::error_code result;
  // Beast sends the close frame and then waits for the peer's, so true means that both sides have
  // closed.
  impl_->ws->async_close(websocket::close_reason(code), [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  return impl_->RunUntil(done, kLimit) && !result;
}

WsMessage WsTestClient::Read(Limit limit) {
  WsMessage out;
  // Without a stream the message keeps its default kind, as it does on a read error, but then the
  // error text is empty.
  if (!impl_->ws) return out;
  bool done = false;
  beast::error_code result;
  beast::flat_buffer buf;
  impl_->ws->async_read(buf, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!impl_->RunUntil(done, limit)) {
    out.kind = WsMessage::Kind::TimedOut;
    return out;
  }
  // A close by the peer is an expected outcome with its own kind and code; other errors are
  // reported as text.
  if (result == websocket::error::closed) {
    out.kind = WsMessage::Kind::Closed;
    out.close_code = impl_->ws->reason().code;
    return out;
  }
  if (result) {
    out.error = result.message();
    return out;
  }
  out.kind = impl_->ws->got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
  out.bytes = beast::buffers_to_string(buf.data());
  return out;
}

// A timeout, a close, a text frame and a frame that does not decode all give nullopt. Read tells
// them apart.
std::optional<interaction::GeneralWsResp> WsTestClient::ReadResponse(Limit limit) {
  WsMessage m = Read(limit);
  if (m.kind != WsMessage::Kind::Binary) return std::nullopt;
  auto resp = interaction::DecodeResponseFrame(m.bytes);
  if (!resp) return std::nullopt;
  return *resp;
}

std::vector<std::string> WsTestClient::PingsSeen() const { return impl_->pings; }
std::vector<std::string> WsTestClient::PongsSeen() const { return impl_->pongs; }

HttpAnswer HttpsPost(const devnode::TestPki& pki, unsigned short port, const std::string& path,
                     const std::string& body) {
  return HttpsPost(pki, port, path, body, {});
}

HttpAnswer HttpsPost(const devnode::TestPki& pki, unsigned short port, const std::string& path,
                     const std::string& body, const devnode::HeaderList& headers) {
  namespace http = beast::http;
  HttpAnswer out;
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  tls.add_certificate_authority(asio::buffer(pki.ca_pem));
  tls.set_verify_mode(ssl::verify_peer);
  tls.use_certificate_chain(asio::buffer(pki.client_cert_pem));
  tls.use_private_key(asio::buffer(pki.client_key_pem), ssl::context::pem);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  beast::get_lowest_layer(stream).expires_after(kLimit);
  beast::error_code ec;
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  // The steps from here on run only while ec is clear, so the first failure is the one reported.
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  http::request<http::string_body> req{http::verb::post, path, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  // Set after the fixed headers, so a caller's header of the same name replaces the default.
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Derives the content length from the body and so has to follow it.
  req.prepare_payload();
  if (!ec) http::write(stream, req, ec);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buf, res, ec);
  // Only a failed connection, handshake or transfer counts as an error. An answer such as 500 is a
  // normal result with its status and body.
  if (ec) {
    out.error = ec.message();
    return out;
  }
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  return out;
}

}  // namespace pc::devnode_test
