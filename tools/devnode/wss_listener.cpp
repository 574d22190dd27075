// The transport of the long-connection listener. Everything runs on one I/O thread: connections,
// timers and the calls of tests (which wait for their call to have run), so no connection state
// needs a lock and a TLS stream never sees two threads.
#include "tools/devnode/wss_listener.h"

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>

#include "tools/frame_server/server_frame.h"
#include "tools/devnode/ws_upgrade.h"
#include "tools/devnode/ws_wire.h"
#include "tools/frame_server/server_frame.h"

namespace pc::devnode {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A head of exactly 65536 bytes without its blank line still waits for more; one byte more is
// refused with 431.
constexpr size_t kMaxRequestHead = 64 * 1024;
// 64 MiB, applied to a single frame and again to a message assembled from fragments.
constexpr uint64_t kMaxClientMessage = 64ull << 20;
// How long a closing connection waits for the client's side before the node closes it anyway.
constexpr auto kLingerLimit = std::chrono::seconds(5);

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The I/O side of the listener. Public methods reach connections through RunOnIo; the settings
// under `mu` are written directly by the calling thread and read on the I/O thread when a
// connection next needs them.
struct WssListener::Impl {
  struct Conn;
  using ConnPtr = std::shared_ptr<Conn>;

  WssListenerConfig config;
  WssListener* owner = nullptr;
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending, for example with the port closed and
  // no connection left. Stop releases it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  // 0 lets the system pick a free port. OpenAcceptor stores the number it got, so reopening binds
  // the same one.
  unsigned short port = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};

  // I/O thread only.
  uint64_t last_conn = 0;
  std::map<uint64_t, ConnPtr> conns;
  std::map<std::string, std::vector<std::function<void()>>> held;  // name -> answers waiting

  // Shared with callers.
  mutable std::mutex mu;
  std::deque<HandshakeStep> steps;
  std::function<std::string()> token;
  bool auto_pong = true;
  int64_t clock_offset_ms = 0;
  std::vector<uint64_t> open;  // upgraded, oldest first

  // Runs `fn` on the I/O thread and waits for it.
  template <class Fn>
  auto RunOnIo(Fn fn) -> decltype(fn()) {
    // On the I/O thread itself a posted task could not run while this call waits for it, so the
    // function is called in place.
    if (io.get_executor().running_in_this_thread()) return fn();
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    // The task stays on the caller's stack and is passed by reference; get() blocks until it has
    // run and rethrows what `fn` threw.
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  // Takes `mu`, which is not recursive, so it must not be called with the lock held. A wall clock
  // of 1000000 with an offset of -5000 gives 995000.
  int64_t NowMs() const {
    std::lock_guard lk(mu);
    return WallMs() + clock_offset_ms;
  }

  bool OpenAcceptor(std::string* error);
  void Accept();
  ConnPtr Target(uint64_t id);
  void Note(WssEvent e, uint64_t conn, int64_t req_id = 0, std::string detail = {}) {
    owner->log_.AddEvent({e, conn, std::chrono::steady_clock::now(), req_id, std::move(detail)});
  }
};

// One client from TCP accept to its end. The usual path is Tls, Request, Open, Closing, Done; Hung
// replaces Open when the script says so. Handlers capture a shared pointer, so the object outlives
// its removal from `conns` while an operation is pending. End is the one place that sets Done.
struct WssListener::Impl::Conn : std::enable_shared_from_this<Conn> {
  enum class Phase { Tls, Request, Hung, Open, Closing, Done };
  // One queued write, with the event to log when it completes.
  struct Out {
    std::string bytes;
    WssEvent event;
    int64_t req_id = 0;
    std::string detail{};
    bool then_half_close = false;  // after this write the node sends no more
  };

  Impl* impl;
  uint64_t id;
  ssl::stream<tcp::socket> stream;
  Phase phase = Phase::Tls;
  std::string subject;
  std::string in;
  std::array<char, 64 * 1024> chunk{};
  std::deque<Out> out;
  bool writing = false;
  // May be true while the phase is still Open: after the node's own close, reading goes on until
  // the client replies, but Target and delayed sends already refuse the connection.
  bool close_sent = false;
  bool shutting = false;  // the TLS close has begun; reading is over
  uint16_t close_code = 0;
  ws::MessageAssembler assembler{kMaxClientMessage};
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  // Set when the outcome is already decided, so a read error or EOF that follows is recorded under
  // this reason and not as a failure.
  std::optional<ConnEnd> pending_end;  // how the connection ends once the client is done

  Conn(Impl* i, uint64_t conn_id, tcp::socket sock) : impl(i), id(conn_id), stream(std::move(sock), *i->tls) {}

  tcp::socket& socket() { return stream.next_layer(); }

  void Start() {
    auto self = shared_from_this();
    stream.async_handshake(ssl::stream_base::server, [self](const error_code& ec) {
      if (ec) return self->End({ConnEnd::How::Error, 0, "tls: " + ec.message()});
      // OpenSSL hands over a reference here, hence the X509_free below. A subject longer than the
      // buffer is cut.
      if (X509* peer = SSL_get_peer_certificate(self->stream.native_handle())) {
        char buf[512];
        X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
        self->subject = buf;
        X509_free(peer);
      }
      self->phase = Phase::Request;
      self->Read();
    });
  }

  void Read() {
    auto self = shared_from_this();
    stream.async_read_some(asio::buffer(chunk), [self](const error_code& ec, size_t n) {
      // Once the connection is done, or HalfClose has cancelled the read, this result is the
      // node's own doing and must not be recorded as the client's end.
      if (self->phase == Phase::Done || (self->shutting && ec == asio::error::operation_aborted)) return;
      if (ec) {
        if (self->pending_end) return self->End(*self->pending_end);
        // A truncated stream is TCP closing without close_notify; it counts as the client leaving.
        const bool eof = ec == asio::error::eof || ec == ssl::error::stream_truncated;
        return self->End({eof ? ConnEnd::How::Eof : ConnEnd::How::Error, 0, ec.message()});
      }
      // The bytes are thrown away, but reading must go on or the client's departure would go
      // unnoticed.
      if (self->phase == Phase::Hung || self->phase == Phase::Closing) return self->Read();  // drained
      self->in.append(self->chunk.data(), n);
      if (self->phase == Phase::Request ? self->OnRequestBytes() : self->OnFrameBytes()) self->Read();
    });
  }

  // False when reading is over for this connection.
  bool OnRequestBytes() {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (in.size() <= kMaxRequestHead) return true;
      Refuse(HandshakeStep::Refuse(431, 431, "request head too large"));
      return true;
    }
    auto req = ws::ParseUpgradeHead(std::string_view(in).substr(0, end));
    // Bytes after the blank line stay in `in`; they may already be the first frames.
    in.erase(0, end + 4);
    if (!req) {
      Refuse(HandshakeStep::Refuse(400, 400, "bad request"));
      return true;
    }
    req->client_subject = subject;
    // Taken before the script and the token are consulted, so time spent there falls between the
    // receive and send clocks of the answer.
    const int64_t recv_ms = impl->NowMs();
    impl->owner->log_.AddHandshake({id, std::chrono::steady_clock::now(), *req});
    impl->Note(WssEvent::Attempt, id);

    HandshakeStep step;
    std::function<std::string()> token;
    {
      std::lock_guard lk(impl->mu);
      // Each attempt with a parsed head uses up one step. A failed TLS handshake or an unreadable
      // head leaves the script as it was.
      if (!impl->steps.empty()) {
        step = std::move(impl->steps.front());
        impl->steps.pop_front();
      }
      // Copied so that it can be called without the lock; it may then use listener methods that
      // take `mu` themselves.
      token = impl->token;
    }
    switch (step.kind) {
      case HandshakeStep::Kind::Reset:
        impl->Note(WssEvent::Reset, id);
        Reset();
        return false;
      case HandshakeStep::Kind::Hang:
        phase = Phase::Hung;
        return true;
      case HandshakeStep::Kind::Refuse:
        Refuse(step);
        return true;
      case HandshakeStep::Kind::Accept:
        break;
    }
    // A scripted Accept passes through this check and the token check too; it does not force the
    // upgrade.
    if (!ws::IsUpgradeRequest(*req)) {
      Refuse(HandshakeStep::Refuse(400, 400, "not a WebSocket upgrade"));
      return true;
    }
    if (token) {
      const std::string want = token();
      // With a requirement set but no current token, every attempt is refused, including one that
      // sends no "atk".
      if (want.empty() || ws::QueryValue(*req, "atk") != want) {
        Refuse(HandshakeStep::Refuse(401, 1501, "token expired"));
        return true;
      }
    }
    AcceptUpgrade(*req, step.clock, recv_ms);
    return OnFrameBytes();  // frames may follow the request at once
  }

  void AcceptUpgrade(const NodeRequest& req, HandshakeStep::Clock clock, int64_t recv_ms) {
    std::string head = ws::AcceptAnswer(req, clock, recv_ms, impl->NowMs());
    phase = Phase::Open;
    // Open (and noted) from here on: whatever is queued next follows the 101 on the wire.
    impl->Note(WssEvent::Upgraded, id);
    {
      std::lock_guard lk(impl->mu);
      impl->open.push_back(id);
    }
    out.push_back({std::move(head), WssEvent::Upgraded, 0, {}, false});
    Write();
  }

  // The phase change makes later reads drain, and the flag on the queued answer starts the TLS
  // close once it is written. Nothing after the answer is sent.
  void Refuse(const HandshakeStep& step) {
    phase = Phase::Closing;
    Queue({ws::RefusalAnswer(step.status, step.body), WssEvent::Refused, 0, std::to_string(step.status), true});
    pending_end = ConnEnd{ConnEnd::How::ServerClose, 0, "refused " + std::to_string(step.status)};
  }

  // False when reading is over for this connection.
  bool OnFrameBytes() {
    // The phase is tested again for each frame because OnMessage may close or drop the connection;
    // whatever is left in `in` is then not parsed.
    while (phase == Phase::Open) {
      ws::Frame f;
      auto err = ws::ReadFrame(in, f, kMaxClientMessage);
      if (err == ws::ParseError::NeedMore) return true;
      if (err != ws::ParseError::None) {
        // 1009 is the WebSocket code for a message too big, 1002 the one for a protocol error.
        ProtocolError(err == ws::ParseError::TooLarge ? 1009 : 1002, "bad frame");
        return true;
      }
      bool bad = false;
      auto msg = assembler.Add(std::move(f), bad);
      if (bad) {
        ProtocolError(1002, "bad fragments");
        return true;
      }
      if (msg) OnMessage(std::move(*msg));
    }
    // A drop planned for a request can end the connection inside the loop. Closing still returns
    // true, so the client's side goes on being read.
    return phase != Phase::Done;
  }

  // Takes whole messages from the assembler. Control frames are dealt with in the switch; text and
  // binary are logged below, and a binary message that decodes as a request is also answered.
  void OnMessage(ws::Frame f) {
    switch (f.opcode) {
      case ws::kPing: {
        impl->Note(WssEvent::PingIn, id, 0, f.payload);
        bool pong;
        {
          std::lock_guard lk(impl->mu);
          pong = impl->auto_pong;
        }
        if (pong) Queue({ws::EncodeFrame(ws::kPong, f.payload), WssEvent::PongOut, 0, f.payload});
        return;
      }
      case ws::kPong:
        impl->Note(WssEvent::PongIn, id, 0, f.payload);
        return;
      case ws::kClose: {
        // The code is two bytes, high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. A close
        // without a code is noted as 1005.
        uint16_t code =
            f.payload.size() >= 2
                ? static_cast<uint16_t>((static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1]))
                : 1005;
        impl->Note(WssEvent::CloseIn, id, 0, std::to_string(code));
        // Either side may close first. If the node did, this is the reply and the TLS close can
        // start; otherwise the client's code and reason become the recorded end and the node still
        // owes a close frame.
        if (close_sent) {
          pending_end = ConnEnd{ConnEnd::How::ServerClose, close_code, "client answered the close"};
          phase = Phase::Closing;
          HalfClose();
        } else {
          pending_end = ConnEnd{ConnEnd::How::ClientClose, code, f.payload.size() > 2 ? f.payload.substr(2) : ""};
          phase = Phase::Closing;
          // 1005 stands for "no code present" and must not appear on the wire, so it is answered
          // with 1000. Since `pending_end` is set, SendCloseFrame treats this as a reply.
          SendCloseFrame(code == 1005 ? 1000 : code, "");
        }
        return;
      }
      default:
        break;
    }
    FrameRecord rec{id, std::chrono::steady_clock::now(), f.opcode == ws::kText, f.payload, std::nullopt, {}};
    int64_t req_id = 0;
    if (!rec.text) {
      auto req = interaction::DecodeRequestFrame(f.payload);
      if (req) {
        req_id = req->ReqIdentifier;
        rec.req = std::move(*req);
      } else {
        rec.error = errs::Text(req.error());
      }
    } else {
      rec.error = "text message";
    }
    impl->Note(WssEvent::FrameIn, id, req_id, rec.text ? "text" : "");
    // Copied because the record moves into the log. Logging first means the request is in the log
    // before its answer is queued.
    std::optional<interaction::GeneralWsReq> req = rec.req;
    impl->owner->log_.AddFrame(std::move(rec));
    if (req) Answer(*req);
  }

  // Carries out the plan: drop, stay silent, send now, send after a delay, or park under a name
  // until ReleaseHeld.
  void Answer(const interaction::GeneralWsReq& req) {
    AnswerPlan plan = impl->owner->answers_.Plan(req);
    if (plan.drop) return Drop();
    if (plan.frames.empty()) return;
    auto send = [self = shared_from_this(), frames = std::move(plan.frames), req_id = req.ReqIdentifier] {
      // Tested at sending time, as the connection may have closed during the delay or the hold.
      if (self->phase != Phase::Open || self->close_sent) return;
      for (const auto& fr : frames) self->Queue({ws::EncodeFrame(ws::kBinary, fr), WssEvent::FrameOut, req_id});
    };
    // With both a hold and a delay, the delay starts at the release: a 200 ms answer released at
    // second 3 goes out at 3.2.
    auto deliver = [self = shared_from_this(), send = std::move(send), delay = plan.delay] {
      if (delay.count() <= 0) return send();
      self->After(delay, send);
    };
    if (plan.hold.empty()) return deliver();
    impl->held[plan.hold].push_back(std::move(deliver));
  }

  // Runs `fn` on the I/O thread after `d`. End cancels the timers, but one that has already
  // expired may still have its handler queued without an error, so callbacks must check the phase
  // themselves.
  void After(std::chrono::milliseconds d, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl->io, d);
    timers.push_back(timer);
    timer->async_wait([timer, fn = std::move(fn)](const error_code& ec) {
      if (!ec) fn();
    });
  }

  void Queue(Out o) {
    if (phase == Phase::Done) return;
    out.push_back(std::move(o));
    Write();
  }

  // Starts the next write if none is running: a TLS stream allows one write operation at a time,
  // and this keeps the queue order on the wire. The front entry owns the bytes being written, so
  // it is popped in the handler.
  void Write() {
    if (writing || out.empty()) return;
    writing = true;
    auto self = shared_from_this();
    asio::async_write(stream, asio::buffer(out.front().bytes), [self](const error_code& ec, size_t) {
      self->writing = false;
      if (self->phase == Phase::Done || (self->shutting && ec == asio::error::operation_aborted)) return;
      if (ec) return self->End({ConnEnd::How::Error, 0, "write: " + ec.message()});
      Out done = std::move(self->out.front());
      self->out.pop_front();
      // Events are noted when the write completes, not when it is queued. Upgraded is left out
      // because AcceptUpgrade has noted it already.
      if (done.event != WssEvent::Upgraded) self->impl->Note(done.event, self->id, done.req_id, done.detail);
      if (done.then_half_close) {
        // Entries queued behind the last permitted write are discarded.
        self->out.clear();
        return self->HalfClose();
      }
      self->Write();
    });
  }

  // Sends at most one close frame, either as the node's own close or as the reply to the client's;
  // `pending_end` tells which. A reply is followed by the TLS close, while the node's own close
  // leaves the phase Open so that the client's reply can be read.
  void SendCloseFrame(uint16_t code, const std::string& reason) {
    if (close_sent) return;
    close_sent = true;
    close_code = code;
    const bool reply = pending_end.has_value();  // answering the client's close: nothing follows
    Queue({ws::EncodeFrame(ws::kClose, ws::ClosePayload(code, reason)), WssEvent::CloseOut, 0, std::to_string(code),
           reply});
    if (!reply) {
      // Our close: wait for the client's reply, but not for ever.
      After(kLingerLimit, [self = shared_from_this()] {
        if (self->phase != Phase::Done) self->End({ConnEnd::How::ServerClose, self->close_code, "no close reply"});
      });
    }
  }

  // Unlike SendCloseFrame, does not wait for a reply: after a framing error the input can't be
  // parsed further, so the TLS close follows the close frame directly.
  void ProtocolError(uint16_t code, const char* what) {
    pending_end = ConnEnd{ConnEnd::How::Error, code, what};
    phase = Phase::Closing;
    close_sent = true;
    close_code = code;
    Queue(
        {ws::EncodeFrame(ws::kClose, ws::ClosePayload(code, what)), WssEvent::CloseOut, 0, std::to_string(code), true});
  }

  // The node sends nothing more: the TLS close (close_notify both ways, which a WebSocket client
  // waits for after the closing handshake), then the TCP close. The pending read is cancelled
  // first so the shutdown alone reads the client's side.
  void HalfClose() {
    phase = Phase::Closing;
    shutting = true;
    error_code ec;
    socket().cancel(ec);
    auto self = shared_from_this();
    stream.async_shutdown([self](const error_code&) {
      if (self->phase != Phase::Done) self->End(self->pending_end.value_or(ConnEnd{ConnEnd::How::Eof, 0, "closed"}));
    });
    // async_shutdown waits for the client's close_notify; a client that never sends it would
    // otherwise keep the connection for ever.
    After(kLingerLimit, [self] {
      if (self->phase != Phase::Done) self->End(self->pending_end.value_or(ConnEnd{ConnEnd::How::Eof, 0, "linger"}));
    });
  }

  void Drop() {
    impl->Note(WssEvent::Dropped, id);
    End({ConnEnd::How::Dropped, 0, "dropped by the node"});
  }

  void Reset() {
    error_code ec;
    // Linger with a zero timeout makes close() send a TCP reset instead of an orderly end.
    socket().set_option(asio::socket_base::linger(true, 0), ec);
    End({ConnEnd::How::Reset, 0, "reset by the node"});
  }

  // The common end of every path; the first caller's reason is kept and later calls do nothing.
  // Done is set before the socket closes so that the aborted handlers return silently. Callers
  // must hold a shared pointer, since the erase at the end may release the map's reference.
  void End(ConnEnd how) {
    if (phase == Phase::Done) return;
    phase = Phase::Done;
    error_code ec;
    socket().close(ec);
    for (auto& t : timers) t->cancel();
    timers.clear();
    out.clear();
    {
      std::lock_guard lk(impl->mu);
      std::erase(impl->open, id);
    }
    // The end is recorded before the Closed event, so whoever waits for that event finds the
    // reason in the log.
    impl->owner->log_.AddEnd(id, std::move(how));
    impl->Note(WssEvent::Closed, id);
    impl->conns.erase(id);
  }
};

bool WssListener::Impl::OpenAcceptor(std::string* error) {
  try {
    auto& acc = acceptor.emplace(io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acc.open(ep.protocol());
    // Lets the same port be bound again while earlier connections on it still exist or linger in
    // TIME_WAIT.
    acc.set_option(asio::socket_base::reuse_address(true));
    acc.bind(ep);
    acc.listen();
    port = acc.local_endpoint().port();
  } catch (const std::exception& e) {
    acceptor.reset();
    if (error) *error = e.what();
    return false;
  }
  return true;
}

// Keeps one accept pending and starts the next from the handler. The loop stops when the acceptor
// is closed or gone; other errors, such as a client that left early, just lead to another try.
void WssListener::Impl::Accept() {
  if (!acceptor) return;
  acceptor->async_accept([this](const error_code& ec, tcp::socket sock) {
    if (ec) {
      if (ec == asio::error::operation_aborted || stopped || !acceptor || !acceptor->is_open()) return;
      return Accept();
    }
    error_code ignore;
    sock.set_option(tcp::no_delay(true), ignore);
    // Numbering starts at 1, which leaves 0 free to mean the newest connection.
    const uint64_t id = ++last_conn;
    Note(WssEvent::Accepted, id);
    auto conn = std::make_shared<Conn>(this, id, std::move(sock));
    conns[id] = conn;
    conn->Start();
    Accept();
  });
}

// Finds a connection that may still be sent to, or null. `conns` also holds clients in the middle
// of their handshake, hence the phase check. For 0 the newest open one is taken; if its close has
// been sent the result is null, and older ones are not tried.
WssListener::Impl::ConnPtr WssListener::Impl::Target(uint64_t id) {
  if (id == 0) {
    std::lock_guard lk(mu);
    if (open.empty()) return nullptr;
    id = open.back();
  }
  auto it = conns.find(id);
  if (it == conns.end() || it->second->phase != Conn::Phase::Open || it->second->close_sent) return nullptr;
  return it->second;
}

// `messages_` is declared before `answers_` and so is ready for it; both are built before the
// config is moved into Impl.
WssListener::WssListener(WssListenerConfig config)
    : messages_(config.messages ? config.messages : std::make_shared<ServerMessages>()),
      answers_(messages_),
      impl_(new Impl) {
  impl_->config = std::move(config);
  impl_->owner = this;
  impl_->port = impl_->config.port;
}

WssListener::~WssListener() { Stop(); }

// Builds the TLS context, then opens the port, then starts the thread. A failure leaves `started`
// false, so the call can be repeated; once started, further calls return true without doing
// anything.
bool WssListener::Start(std::string* error) {
  if (impl_->started) return true;
  if (impl_->config.client_ca_pem.empty()) {
    if (error) *error = "the long-connection listener needs the CA of its clients";
    return false;
  }
  try {
    auto& tls = impl_->tls.emplace(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(asio::buffer(impl_->config.server_cert_pem));
    tls.use_private_key(asio::buffer(impl_->config.server_key_pem), ssl::context::pem);
    tls.add_certificate_authority(asio::buffer(impl_->config.client_ca_pem));
    tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    static const unsigned char kSessionContext[] = "pc-devnode-wss";
    // OpenSSL needs a session context to resume sessions when client certificates are verified;
    // without one, a resuming client would fail its handshake. The size leaves out the terminating
    // zero.
    SSL_CTX_set_session_id_context(tls.native_handle(), kSessionContext, sizeof kSessionContext - 1);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  if (!impl_->OpenAcceptor(error)) return false;
  impl_->started = true;
  impl_->work.emplace(impl_->io.get_executor());
  // Called before the thread exists, so the first accept is pending when run() begins and nothing
  // else touches the context yet.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
  return true;
}

// Does nothing before Start or on a second call. The listener can't be started again afterwards,
// because `started` stays true.
void WssListener::Stop() {
  if (!impl_ || !impl_->started || impl_->stopped) return;
  impl_->RunOnIo([this] {
    impl_->stopped = true;
    error_code ec;
    if (impl_->acceptor) impl_->acceptor->close(ec);
    // A copy, because End erases from `conns` during the loop.
    auto conns = impl_->conns;
    for (auto& [id, c] : conns) c->End({ConnEnd::How::Stopped, 0, "listener stopped"});
    impl_->held.clear();  // they hold their connections
    return 0;
  });
  // Every connection, timer and accept is closed now; their handlers finish and run() returns.
  impl_->work.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short WssListener::port() const { return impl_->port; }
std::string WssListener::url() const { return "wss://127.0.0.1:" + std::to_string(impl_->port); }

void WssListener::ScriptHandshakes(std::vector<HandshakeStep> steps) {
  std::lock_guard lk(impl_->mu);
  for (auto& s : steps) impl_->steps.push_back(std::move(s));
}

void WssListener::SetClockOffset(std::chrono::milliseconds offset) {
  std::lock_guard lk(impl_->mu);
  impl_->clock_offset_ms = offset.count();
}

void WssListener::RequireToken(std::function<std::string()> current_token) {
  std::lock_guard lk(impl_->mu);
  impl_->token = std::move(current_token);
}

void WssListener::SetAutoPong(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->auto_pong = on;
}

// Affects new connections; those already accepted carry on. Returns false if the port could not be
// bound again, and asking for the state it is already in succeeds.
bool WssListener::SetPortClosed(bool closed) {
  if (!impl_->started || impl_->stopped) return false;
  return impl_->RunOnIo([this, closed] {
    if (closed) {
      error_code ec;
      if (impl_->acceptor) impl_->acceptor->close(ec);
      impl_->acceptor.reset();
      return true;
    }
    if (impl_->acceptor) return true;
    if (!impl_->OpenAcceptor(nullptr)) return false;
    impl_->Accept();
    return true;
  });
}

size_t WssListener::ReleaseHeld(const std::string& name) {
  if (!impl_->started || impl_->stopped) return 0;
  return impl_->RunOnIo([this, &name] {
    // The list is taken out of the map before it is run, so an answer held under the same name
    // later starts a new list. The count includes answers whose connection has since closed; those
    // send nothing.
    auto node = impl_->held.extract(name);
    if (node.empty()) return size_t{0};
    for (auto& deliver : node.mapped()) deliver();
    return node.mapped().size();
  });
}

size_t WssListener::HeldCount(const std::string& name) const {
  if (!impl_->started || impl_->stopped) return 0;
  return impl_->RunOnIo([this, &name] {
    auto it = impl_->held.find(name);
    return it == impl_->held.end() ? size_t{0} : it->second.size();
  });
}

std::vector<uint64_t> WssListener::OpenConnections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->open;
}

namespace {

// Finds the target and runs `fn` on it in one step on the I/O thread, so the connection can't
// change in between. The caller waits, which is why `fn` may use the caller's locals by reference.
// True means the work was queued, not that bytes have been written.
template <class Impl, class Fn>
bool WithConn(Impl& impl, uint64_t conn, Fn fn) {
  if (!impl.started || impl.stopped) return false;
  return impl.RunOnIo([&impl, conn, &fn] {
    auto c = impl.Target(conn);
    if (!c) return false;
    fn(*c);
    return true;
  });
}

}  // namespace

bool WssListener::Push(const PushPlan& push, uint64_t conn) {
  auto resp = BuildPush(push, *messages_);
  if (!resp) return false;
  return SendEnvelope(*resp, std::nullopt, conn);
}

bool WssListener::PushLater(const PushPlan& push, std::chrono::milliseconds delay, uint64_t conn) {
  return WithConn(*impl_, conn, [this, &push, delay](Impl::Conn& c) {
    // The timer outlives this call, so it takes its own copy of `push`. Building when it fires
    // uses the message state and type number of that moment.
    c.After(delay, [this, self = c.shared_from_this(), push] {
      if (self->phase != Impl::Conn::Phase::Open || self->close_sent) return;
      auto resp = BuildPush(push, *messages_);
      if (!resp) return;
      auto frame = interaction::EncodeResponseFrame(*resp, answers_.type_number());
      if (frame) self->Queue({ws::EncodeFrame(ws::kBinary, *frame), WssEvent::FrameOut, interaction::ReqIdPushMsg});
    });
  });
}

// Push i is due at over * i / count: 4 pushes over 1000 ms go out at 0, 250, 500 and 750 ms, so
// the last one comes before the end of the span. If one can't be scheduled the result is false,
// but the earlier ones stay scheduled.
bool WssListener::Burst(const PushPlan& each, int count, std::chrono::milliseconds over, uint64_t conn) {
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (!PushLater(each, std::chrono::duration_cast<std::chrono::milliseconds>(over * i / count), conn)) return false;
  }
  return true;
}

bool WssListener::SendEnvelope(const interaction::GeneralWsResp& resp, std::optional<int64_t> type_number,
                               uint64_t conn) {
  // An explicit type number applies to this frame alone and leaves the answer book's setting as it
  // is.
  auto frame = interaction::EncodeResponseFrame(resp, type_number.value_or(answers_.type_number()));
  if (!frame) return false;
  return WithConn(*impl_, conn, [&](Impl::Conn& c) {
    c.Queue({ws::EncodeFrame(ws::kBinary, *frame), WssEvent::FrameOut, resp.ReqIdentifier});
  });
}

bool WssListener::PushNotice(const NoticePlan& notice, uint64_t conn) {
  return SendEnvelope(BuildPlatformNotice(notice), std::nullopt, conn);
}

// Encodes at the time of the call, unlike PushLater: a type number changed during the delay has no
// effect on this frame.
bool WssListener::SendEnvelopeLater(const interaction::GeneralWsResp& resp, std::chrono::milliseconds delay,
                                    uint64_t conn) {
  auto frame = interaction::EncodeResponseFrame(resp, answers_.type_number());
  if (!frame) return false;
  return WithConn(*impl_, conn, [&](Impl::Conn& c) {
    c.After(delay, [self = c.shared_from_this(), bytes = ws::EncodeFrame(ws::kBinary, *frame), id = resp.ReqIdentifier] {
      if (self->phase != Impl::Conn::Phase::Open || self->close_sent) return;
      self->Queue({bytes, WssEvent::FrameOut, id});
    });
  });
}

bool WssListener::SendMalformed(Malformed kind, uint64_t conn) {
  RawMessage m = MalformedMessage(kind, answers_.type_number());
  return m.text ? SendText(std::move(m.bytes), conn) : SendBinary(std::move(m.bytes), conn);
}

bool WssListener::SendBinary(std::string bytes, uint64_t conn) {
  return WithConn(*impl_, conn, [&](Impl::Conn& c) {
    c.Queue({ws::EncodeFrame(ws::kBinary, bytes), WssEvent::FrameOut, 0, "raw"});
  });
}

bool WssListener::SendText(std::string text, uint64_t conn) {
  return WithConn(*impl_, conn, [&](Impl::Conn& c) {
    c.Queue({ws::EncodeFrame(ws::kText, text), WssEvent::FrameOut, 0, "text"});
  });
}

bool WssListener::SendPing(std::string payload, uint64_t conn) {
  // WebSocket limits the payload of a control frame to 125 bytes.
  if (payload.size() > 125) return false;
  return WithConn(*impl_, conn, [&](Impl::Conn& c) {
    c.Queue({ws::EncodeFrame(ws::kPing, payload), WssEvent::PingOut, 0, payload});
  });
}

// Returns once the close frame is queued. If the client does not reply within the linger limit,
// the connection is ended anyway.
bool WssListener::SendClose(uint16_t code, std::string reason, uint64_t conn) {
  return WithConn(*impl_, conn, [&](Impl::Conn& c) { c.SendCloseFrame(code, reason); });
}

bool WssListener::Drop(uint64_t conn) {
  return WithConn(*impl_, conn, [](Impl::Conn& c) { c.Drop(); });
}

}  // namespace pc::devnode
