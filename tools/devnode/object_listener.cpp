// The object store's own listener: PUT and GET of parts, streamed between the socket and disk.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <list>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tools/devnode/object_store.h"

namespace pc::devnode {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Buffer size for copies between socket and disk, so memory per request does not grow with the
// part. It is also the step of a slowed GET, which waits between slices.
constexpr size_t kObjectSlice = 32 * 1024;

// Linger with a zero timeout makes close send a TCP reset instead of the usual orderly end.
void ResetSocket(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

// Any client certificate is taken (and noted): the store must see whether one was offered.
int AcceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

}  // namespace

// One thread accepts, and each connection gets a blocking session thread that loops over its
// requests. mu guards live and sessions and belongs to stop_cv; the store's own data is under
// store.mu_. Stop uses live to wake sessions blocked in socket calls and stop_cv to wake those in
// WaitFor. The pointers in live belong to streams in Serve and must be removed before those
// streams are destroyed.
struct ObjectStore::Listening {
  ObjectStore& store;
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  unsigned short port = 0;
  std::mutex mu;
  std::condition_variable stop_cv;
  std::list<tcp::socket*> live;
  std::list<std::thread> sessions;

  explicit Listening(ObjectStore& s) : store(s) {}

  // True when the full time passed, false when the listener is stopping and the caller should end.
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !stop_cv.wait_for(lk, d, [&] { return stopping.load(); });
  }

  struct Target {
    int status = 0;  // refused with this status
    std::string objectId;
    int32_t partIndex = -1;
    int64_t wireSize = 0;
    ObjectPartScript script;
    uint64_t holdRound = 0;  // the store's release count when the script was read
  };

  // Which part an address names, and whether its signature holds.
  Target Resolve(const std::string& method, const std::string& path, const std::string& query) {
    // Addresses under /o/ need a valid signature, while those under /p/ need none but serve GET
    // only. A refusal is left in t.status; 0 lets the request go on.
    Target t;
    std::string key;
    bool signedForm = false;
    if (path.starts_with("/o/")) {
      key = path.substr(3);
      signedForm = true;
    } else if (path.starts_with("/p/") && method == "GET") {
      key = path.substr(3);
    } else {
      t.status = 404;
      return t;
    }
    // The last slash splits the key: "/o/obj-1/0" gives object "obj-1" and part 0.
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos) {
      t.status = 404;
      return t;
    }
    t.objectId = key.substr(0, slash);
    try {
      t.partIndex = std::stoi(key.substr(slash + 1));
    } catch (...) {
      t.status = 404;
      return t;
    }
    // Held to the end: Now expects it, and the parts and scripts must be read under it.
    std::lock_guard lk(store.mu_);
    if (signedForm) {
      NodeRequest q;
      q.query = query;
      std::string exp, sig;
      for (const auto& [k, v] : q.QueryPairs()) {
        if (k == "exp") exp = v;
        if (k == "sig") sig = v;
      }
      int64_t expiry = 0;
      try {
        expiry = std::stoll(exp);
      } catch (...) {
        // A missing, non-numeric or out-of-range exp becomes -1, which lies before any current
        // system time and so ends as a 403.
        expiry = -1;
      }
      // The purpose is part of the signed text, so an address signed for "put" gets 403 on a GET.
      // An expiry equal to the current second still passes.
      const std::string purpose = method == "PUT" ? "put" : "get";
      if (sig.empty() || sig != store.Sign(purpose, path, expiry) || expiry < store.Now()) {
        t.status = 403;
        return t;
      }
    }
    auto obj = store.objects_.find(t.objectId);
    if (obj == store.objects_.end()) {
      t.status = 404;
      return t;
    }
    bool found = false;
    for (const auto& p : obj->second.parts) {
      if (p.index != t.partIndex) continue;
      found = true;
      t.wireSize = p.wireSize;
      if (method == "GET" && !p.stored) t.status = 404;
    }
    if (!found) t.status = 404;
    if (auto s = store.part_scripts_.find({t.objectId, t.partIndex}); s != store.part_scripts_.end()) {
      t.script = s->second;
      t.holdRound = store.hold_round_;
      // t.script was copied above, so this request still gets the scripted status and later ones
      // find it cleared. A request refused for its signature has returned before this and does not
      // use it up.
      if (s->second.status != 0 && !s->second.statusAlways) s->second.status = 0;  // once
    }
    return t;
  }

  // Status 0 marks a request that got no HTTP answer. The notify wakes WaitJournal, which shares
  // hold_cv_ with the held requests.
  void Journal(const std::string& method, const std::string& path, const Target& t, int64_t bytes, int status,
               const HeaderList& headers, bool cert) {
    {
      std::lock_guard lk(store.mu_);
      store.journal_.push_back({method, path, t.objectId, t.partIndex, bytes, status, headers, cert});
    }
    store.hold_cv_.notify_all();
  }

  // Returns whether the connection may carry another request: the write worked and keep was set.
  // prepare_payload sets the length from the body, so the body must be in place before it.
  template <class Stream>
  bool Answer(Stream& stream, int status, unsigned version, const std::string& body, bool keep,
              const HeaderList& extra = {}) {
    http::response<http::string_body> res{static_cast<http::status>(status), version};
    for (const auto& [k, v] : extra) res.set(k, v);
    res.body() = body;
    res.keep_alive(keep);
    res.prepare_payload();
    boost::system::error_code ec;
    http::write(stream, res, ec);
    return !ec && keep;
  }

  // accept blocks until a client comes or Stop shuts the acceptor down; stopping is set before
  // that, so the wake-up ends the loop. Other accept errors just lead to another try.
  void AcceptLoop() {
    while (!stopping) {
      boost::system::error_code ec;
      tcp::socket sock(io);
      acceptor->accept(sock, ec);
      if (ec || stopping) {
        if (stopping) return;
        continue;
      }
      sock.set_option(tcp::no_delay(true), ec);
      std::lock_guard lk(mu);
      sessions.emplace_back([this, s = std::move(sock)]() mutable { Serve(std::move(s)); });
    }
  }

  void Serve(tcp::socket sock) {
    beast::ssl_stream<tcp::socket> stream(std::move(sock), *tls);
    tcp::socket* raw = &beast::get_lowest_layer(stream);
    {
      // Stop sets the flag before it takes mu to walk live, so a session either sees the flag here
      // or is in the list and gets woken.
      std::lock_guard lk(mu);
      if (stopping) return;
      live.push_back(raw);
    }
    auto leave = [&] {
      std::lock_guard lk(mu);
      live.remove(raw);
    };
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return leave();
    bool cert = false;
    // Null when the client offered no certificate. The call adds a reference, which X509_free
    // gives back.
    if (X509* peer = SSL_get_peer_certificate(stream.native_handle())) {
      cert = true;
      X509_free(peer);
    }
    // Kept across requests, because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    while (!stopping && ServeOne(stream, buffer, cert)) {
    }
    stream.shutdown(ec);
    leave();
  }

  // One request; false when the connection ends.
  bool ServeOne(beast::ssl_stream<tcp::socket>& stream, beast::flat_buffer& buffer, bool cert) {
    boost::system::error_code ec;
    http::request_parser<http::buffer_body> parser;
    // Beast's default limit for request bodies would refuse large parts; a PUT is checked against
    // the declared wire size instead.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(stream, buffer, parser, ec);
    if (ec) return false;
    auto& msg = parser.get();
    const std::string method(msg.method_string());
    const std::string target(msg.target());
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    HeaderList headers;
    for (const auto& f : msg) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    const unsigned version = msg.version();
    const bool keep = msg.keep_alive();

    Target t;
    if (method == "PUT" || method == "GET") {
      t = Resolve(method, path, query);
    } else {
      t.status = 405;
    }
    if (t.status == 0 && t.script.reset) {
      Journal(method, path, t, 0, 0, headers, cert);
      ResetSocket(beast::get_lowest_layer(stream));
      return false;
    }
    if (t.status == 0 && t.script.status != 0) t.status = t.script.status;
    const bool hasBody = !parser.is_done();
    if (method == "PUT" && t.status == 0) {
      const auto length = parser.content_length();
      if (!length || static_cast<int64_t>(*length) != t.wireSize) t.status = 400;
    }
    if (t.status != 0) {
      Journal(method, path, t, 0, t.status, headers, cert);
      // A refused upload's body is read and dropped first, so the client sees the refusal rather
      // than a connection closed under its body; a body of unknown or huge length is not read, and
      // the connection cannot carry another request then.
      const bool drained = hasBody && DrainBody(stream, buffer, parser);
      return Answer(stream, t.status, version, "refused " + std::to_string(t.status), keep && (!hasBody || drained));
    }
    if (method == "PUT") return Put(stream, buffer, parser, t, path, headers, cert, version, keep);
    return Get(stream, t, path, headers, cert, version, keep);
  }

  bool DrainBody(beast::ssl_stream<tcp::socket>& stream, beast::flat_buffer& buffer,
                 http::request_parser<http::buffer_body>& parser) {
    constexpr std::uint64_t kDrainLimit = 64ull * 1024 * 1024;
    const auto length = parser.content_length();
    if (!length || *length > kDrainLimit) return false;
    std::vector<char> chunk(kObjectSlice);
    boost::system::error_code ec;
    while (!parser.is_done()) {
      // Set anew each round, since the read moves both fields. need_buffer only says that this
      // chunk is full and the body goes on, so it is not a failure.
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
    }
    return true;
  }

  // Streams the body into a temporary file while hashing it, then applies hold and stall, and only
  // then makes the part visible through the rename and the stored flag. An upload that breaks off
  // or stalls leaves an earlier file of the part as it was.
  bool Put(beast::ssl_stream<tcp::socket>& stream, beast::flat_buffer& buffer,
           http::request_parser<http::buffer_body>& parser, const Target& t, const std::string& path,
           const HeaderList& headers, bool cert, unsigned version, bool keep) {
    const std::string file = store.PartPath(t.objectId, t.partIndex);
    const std::string temp = file + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    std::vector<char> chunk(kObjectSlice);
    int64_t received = 0;
    boost::system::error_code ec;
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) break;
      // After the read, size is the space left in the chunk: 32768 offered and 768 left means
      // 32000 arrived.
      const size_t n = chunk.size() - parser.get().body().size;
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      EVP_DigestUpdate(md, chunk.data(), n);
      received += static_cast<int64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    out.close();
    if (ec) {
      std::remove(temp.c_str());
      Journal("PUT", path, t, received, 0, headers, cert);
      return false;
    }
    // Waits with the body received but the part not yet stored. The round comes from Resolve, so a
    // release that happened during the upload counts and nothing waits.
    if (t.script.hold) store.HoldRequest(t.holdRound);
    if (t.script.stall) {
      // The whole body arrived, and no answer ever comes: the client sees nothing move.
      std::remove(temp.c_str());
      Journal("PUT", path, t, received, 0, headers, cert);
      WaitFor(std::chrono::hours(1));
      return false;
    }
    std::rename(temp.c_str(), file.c_str());
    static const char* kDigits = "0123456789abcdef";
    std::string etag;
    for (unsigned i = 0; i < len; ++i) {
      etag.push_back(kDigits[digest[i] >> 4]);
      etag.push_back(kDigits[digest[i] & 15]);
    }
    {
      // Set after the rename, so that whoever sees stored also finds the file. The etag is kept
      // without the quotes the header carries, and PartsComplete compares with this bare form.
      std::lock_guard lk(store.mu_);
      auto obj = store.objects_.find(t.objectId);
      if (obj != store.objects_.end()) {
        for (auto& p : obj->second.parts) {
          if (p.index == t.partIndex) {
            p.stored = true;
            p.etag = etag;
          }
        }
      }
    }
    Journal("PUT", path, t, received, 200, headers, cert);
    return Answer(stream, 200, version, "", keep, {{"ETag", "\"" + etag + "\""}});
  }

  bool Get(beast::ssl_stream<tcp::socket>& stream, const Target& t, const std::string& path,
           const HeaderList& headers, bool cert, unsigned version, bool keep) {
    // Held before anything is answered: the client waits with nothing written yet.
    if (t.script.hold) store.HoldRequest(t.holdRound);
    const std::string file = store.PartPath(t.objectId, t.partIndex);
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
      Journal("GET", path, t, 0, 404, headers, cert);
      return Answer(stream, 404, version, "missing", keep);
    }
    const int64_t size = static_cast<int64_t>(in.tellg());
    in.seekg(0);
    http::response<http::empty_body> res{http::status::ok, version};
    res.set(http::field::content_length, std::to_string(size));
    res.set(http::field::content_type, "application/octet-stream");
    res.keep_alive(keep);
    http::response_serializer<http::empty_body> sr{res};
    boost::system::error_code ec;
    // The header goes out alone with the full size and the body follows as raw writes, so a stall
    // or a cut comes after the client has seen 200 and the length.
    http::write_header(stream, sr, ec);
    if (ec) return false;
    if (t.script.stall) {
      Journal("GET", path, t, 0, 200, headers, cert);
      WaitFor(std::chrono::hours(1));
      return false;
    }
    std::vector<char> chunk(kObjectSlice);
    int64_t sent = 0;
    // A negative truncateAfter means no cut. With size 100 and truncateAfter 40 the client is
    // promised 100 bytes and gets 40; sent then differs from size, which ends the connection.
    const int64_t limit = t.script.truncateAfter >= 0 ? std::min(size, t.script.truncateAfter) : size;
    while (sent < limit) {
      if (t.script.slowEvery.count() > 0 && sent > 0 && !WaitFor(t.script.slowEvery)) break;
      const auto want = static_cast<std::streamsize>(std::min<int64_t>(limit - sent, kObjectSlice));
      in.read(chunk.data(), want);
      const auto n = in.gcount();
      if (n <= 0) break;
      asio::write(stream, asio::buffer(chunk.data(), static_cast<size_t>(n)), ec);
      if (ec) break;
      sent += n;
    }
    Journal("GET", path, t, sent, 200, headers, cert);
    return !ec && sent == size && keep;
  }
};

ObjectStore::~ObjectStore() { Stop(); }

bool ObjectStore::Start(std::string* error) {
  auto l = std::make_unique<Listening>(*this);
  try {
    auto& tls = l->tls.emplace(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(asio::buffer(pki_.server_cert_pem));
    tls.use_private_key(asio::buffer(pki_.server_key_pem), ssl::context::pem);
    // SSL_VERIFY_PEER makes the server ask for a client certificate; without the fail-if-none flag
    // a client may still send none.
    SSL_CTX_set_verify(tls.native_handle(), SSL_VERIFY_PEER, &AcceptAnyPeer);
    static const unsigned char kSessionContext[] = "pc-devnode-objects";
    // When client certificates are asked for, OpenSSL needs a session context to resume sessions.
    // The -1 leaves out the closing zero byte.
    SSL_CTX_set_session_id_context(tls.native_handle(), kSessionContext, sizeof kSessionContext - 1);
    auto& acc = l->acceptor.emplace(l->io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port_);
    acc.open(ep.protocol());
    acc.set_option(asio::socket_base::reuse_address(true));
    acc.bind(ep);
    acc.listen();
    l->port = acc.local_endpoint().port();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  // With port 0 the system has picked a free one; storing it lets url() name it and a later Start
  // ask for the same port.
  port_ = l->port;
  Listening* raw = l.get();
  l->accept_thread = std::thread([raw] { raw->AcceptLoop(); });
  listening_ = std::move(l);
  return true;
}

// The flag is set first, then whatever a thread may be blocked in is woken, then it is joined. The
// accept thread ends before sessions is taken, so no session can be added afterwards. A second
// call returns at once.
void ObjectStore::Stop() {
  if (!listening_ || listening_->stopping.exchange(true)) return;
  auto& l = *listening_;
  ReleaseHeld();  // a held upload must not keep its session thread
  {
    // Taking mu before the notify closes the gap in which a waiter has tested stopping but is not
    // yet asleep.
    std::lock_guard lk(l.mu);
    l.stop_cv.notify_all();
  }
  ::shutdown(l.acceptor->native_handle(), SHUT_RDWR);
  if (l.accept_thread.joinable()) l.accept_thread.join();
  boost::system::error_code ec;
  l.acceptor->close(ec);
  std::list<std::thread> sessions;
  {
    std::lock_guard lk(l.mu);
    for (tcp::socket* s : l.live) ::shutdown(s->native_handle(), SHUT_RDWR);
    sessions.swap(l.sessions);
  }
  // Joined without mu, since an ending session needs it to leave live.
  for (auto& s : sessions) s.join();
}

std::string ObjectStore::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace pc::devnode
