/*
 * Measures how long it takes to reach an endpoint over TLS. The probe splits the endpoint into
 * host and port, connects a non-blocking socket to the first address that answers, and runs a
 * verified handshake on it. Both steps sleep in WaitFor, which polls in short slices and gives up
 * on a stop request or at the one deadline they share. The socket, TLS objects and signal mask are
 * released by scope, so each early return cleans up.
 */
#include "compat/clientlogsts/tls_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "compat/clientlogsts/endpoint.h"

namespace pc::clientlogsts {
namespace {

using Clock = std::chrono::steady_clock;

// Each wait is cut into slices so that a stop request is seen soon.
constexpr std::chrono::milliseconds kPollSlice{50};

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// A peer that resets the connection must not end the process with SIGPIPE while the handshake
// writes: the signal is blocked on this thread for the probe and a pending one is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    // Read after the signal is blocked, so a SIGPIPE that was already waiting can be told from one
    // the probe causes.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    // A signal pending before the probe is left for its owner. Otherwise the probe's own is
    // drained before the old mask returns, because unblocking first would deliver it. The zero
    // timeout makes sigtimedwait return at once when nothing is pending.
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

std::string OpenSslError(std::string_view what) {
  std::string out(what);
  if (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  // SSL_get_error also looks at this thread's error queue, so leftovers would distort the verdict
  // on a later TLS call.
  ERR_clear_error();
  return out;
}

// Waits for `events` on `fd`; an error names the deadline or the stop.
errs::Error WaitFor(const transport::CallCtx& ctx, int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (ctx.Canceled()) return errs::Canceled();
    const auto now = Clock::now();
    if (now >= deadline) return errs::DeadlineExceeded();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd p{fd, events, 0};
    // The added millisecond keeps the loop from spinning: with 0.4 ms left the cast gives 0 and
    // poll still sleeps 1 ms. With 200 ms left it sleeps 51 ms, then checks the stop and the
    // deadline again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kPollSlice).count()) + 1);
    // An error or hang-up on the descriptor also counts as ready, so the caller must find out for
    // itself whether its operation succeeded.
    if (n > 0) return nullptr;
    if (n < 0 && errno != EINTR) return errs::New(std::string("poll: ") + std::strerror(errno));
  }
}

// Tries the resolved addresses in order and returns the first connected descriptor, which the
// caller must close. If none connects, the error of the last attempt is returned.
std::expected<int, errs::Error> Connect(const transport::CallCtx& ctx, const HostPort& hp,
                                        Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(errs::New("lookup " + hp.host + ": " + ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, AddrFree> list(found);
  errs::Error last = errs::New("dial tcp " + hp.host + ":" + hp.port + ": no address");
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    FdCloser s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) {
      last = errs::New(std::string("socket: ") + std::strerror(errno));
      continue;
    }
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = errs::New("dial tcp " + hp.host + ":" + hp.port + ": " + std::strerror(errno));
        continue;
      }
      // The deadline and the stop cover the whole probe, so a failed wait ends the search instead
      // of moving on to the next address.
      if (auto err = WaitFor(ctx, s.fd, POLLOUT, deadline)) return std::unexpected(err);
      // Writability just says that the connect has finished; SO_ERROR tells whether it succeeded.
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        last = errs::New("dial tcp " + hp.host + ":" + hp.port + ": " + std::strerror(so_error));
        continue;
      }
    }
    // Ownership passes to the caller. Without resetting s.fd the destructor would close the
    // descriptor being returned.
    int fd = s.fd;
    s.fd = -1;
    return fd;
  }
  return std::unexpected(last);
}

// Adds every certificate of `pem` to the context's store; an error when it holds none.
errs::Error AddRoots(SSL_CTX* c, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  X509_STORE* store = SSL_CTX_get_cert_store(c);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store, cert) == 1;
    // The store holds its own reference to an added certificate, so this one is released whether
    // or not the add succeeded.
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  if (added == 0) return errs::New("no certificate in the trust anchors");
  return nullptr;
}

std::expected<std::unique_ptr<SSL_CTX, CtxFree>, errs::Error> ClientContext(const std::string& trust_pem,
                                                                             const std::string& extra_trust_pem) {
  std::unique_ptr<SSL_CTX, CtxFree> c(SSL_CTX_new(TLS_client_method()));
  if (!c) return std::unexpected(errs::New(OpenSslError("tls context")));
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
  // A non-empty trust_pem replaces the system store entirely, and extra_trust_pem is then not
  // consulted.
  if (!trust_pem.empty()) {
    if (auto err = AddRoots(c.get(), trust_pem)) return std::unexpected(err);
    return c;
  }
  if (SSL_CTX_set_default_verify_paths(c.get()) != 1) {
    return std::unexpected(errs::New(OpenSslError("system trust store")));
  }
  if (!extra_trust_pem.empty()) {
    if (auto err = AddRoots(c.get(), extra_trust_pem)) return std::unexpected(err);
  }
  return c;
}

errs::Error Handshake(const transport::CallCtx& ctx, int fd, const std::string& host, const std::string& trust_pem,
                      const std::string& extra_trust_pem, Clock::time_point deadline) {
  auto tls = ClientContext(trust_pem, extra_trust_pem);
  if (!tls) return tls.error();
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls->get()));
  if (!ssl) return errs::New(OpenSslError("tls session"));
  SSL_set_fd(ssl.get(), fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // Large enough for either address family; just the success of the parse matters, not the bytes.
  in6_addr ip{};
  const bool is_ip = ::inet_pton(AF_INET, host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
  if (is_ip) {
    // An IP literal is matched against the certificate's IP entries and sent without SNI, which
    // carries DNS names only. A host name gets both SNI and a name check.
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  for (;;) {
    const int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    const int why = SSL_get_error(ssl.get(), rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      // The socket is non-blocking, so SSL_connect returns whenever it needs the peer. It must be
      // called again once the direction it asked for is ready.
      if (auto err = WaitFor(ctx, fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return err;
      continue;
    }
    // Checked first so that a rejected certificate is reported with its reason rather than as a
    // general handshake error.
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return errs::New(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    return errs::New(OpenSslError("tls handshake"));
  }
  SSL_shutdown(ssl.get());
  return nullptr;
}

}  // namespace

std::expected<int64_t, errs::Error> probeTLSRtt(const transport::CallCtx& ctx, std::string_view endpoint,
                                                const std::string& trust_pem, const std::string& extra_trust_pem) {
  auto host_port = endpointHostPort(endpoint);
  if (!host_port) return std::unexpected(host_port.error());
  auto hp = SplitHostPort(*host_port);
  if (!hp) return std::unexpected(hp.error());
  const auto deadline = ctx.deadline.value_or(Clock::time_point::max());
  // The span takes in the address lookup and failed attempts at earlier addresses as well as the
  // connect and handshake that succeed.
  const auto start = Clock::now();
  auto fd = Connect(ctx, *hp, deadline);
  if (!fd) return std::unexpected(fd.error());
  FdCloser closer{*fd};
  SigpipeBlock no_sigpipe;
  if (auto err = Handshake(ctx, *fd, hp->host, trust_pem, extra_trust_pem, deadline)) return std::unexpected(err);
  // The cast truncates, so 12.9 ms is reported as 12 and a probe under one millisecond as 0.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace pc::clientlogsts
