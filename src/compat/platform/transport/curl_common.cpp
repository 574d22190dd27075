#include "compat/platform/transport/curl_common.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace pc::transport::curl_detail {
namespace {

// Requests in flight across the process. When the process exits, the TLS library may free its state
// in an exit handler of its own (one the host registered by initialising it first); a request still
// inside a TLS call would then read freed memory. The exit handler below runs before that one: it
// cancels every request, waits a little for them to leave, and turns later requests away.
struct InFlight {
  std::mutex mu;
  std::condition_variable left;
  size_t count = 0;     // guarded by mu
  bool exiting = false;  // guarded by mu
  std::stop_source stop;
};

InFlight& inFlight() {
  static auto* f = new InFlight();  // never destroyed: requests may still end while the process exits
  return *f;
}

constexpr std::chrono::seconds kExitWait{3};

void StopRequestsAtExit() {
  auto& f = inFlight();
  std::unique_lock lk(f.mu);
  f.exiting = true;
  f.stop.request_stop();
  f.left.wait_for(lk, kExitWait, [&] { return f.count == 0; });
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atexit(&StopRequestsAtExit);
  });
}

std::stop_token ExitToken() { return inFlight().stop.get_token(); }

InFlightMark::InFlightMark() {
  auto& f = inFlight();
  std::lock_guard lk(f.mu);
  if (f.exiting) return;
  ++f.count;
  counted_ = true;
}

InFlightMark::~InFlightMark() {
  if (!counted_) return;
  auto& f = inFlight();
  std::lock_guard lk(f.mu);
  --f.count;
  f.left.notify_all();
}

CURLcode AddExtraRoots(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!store || !bio) {
    BIO_free(bio);
    return CURLE_SSL_CACERT_BADFILE;
  }
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A root already in the store (a context made from a cached store) is accepted again.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void SetBlob(CURL* c, CURLoption opt, std::string_view bytes) {
  curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, opt, &blob);
}

HandlePool::HandlePool() {
  GlobalInit();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HandlePool::~HandlePool() {
  // Closes the cached connections; the idle handles let go of the share first.
  {
    std::lock_guard lock(pool_mu_);
    for (auto& h : idle_) Free(h);
    idle_.clear();
  }
  curl_share_cleanup(share_);
}

HandlePool::Handles HandlePool::Take(long max_connections) {
  {
    std::lock_guard lock(pool_mu_);
    if (!idle_.empty()) {
      Handles h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  Handles h{curl_easy_init(), curl_multi_init()};
  if (!h.easy || !h.multi) {
    Free(h);
    return {};
  }
  curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, max_connections);
  return h;
}

void HandlePool::Give(Handles h) {
  curl_easy_reset(h.easy);  // keeps the connection and TLS session caches of the share
  {
    std::lock_guard lock(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
  }
  Free(h);
}

void HandlePool::Free(Handles h) {
  if (h.multi) curl_multi_cleanup(h.multi);
  if (h.easy) curl_easy_cleanup(h.easy);
}

void HandlePool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HandlePool*>(user)->locks_[static_cast<size_t>(data)].lock();
}

void HandlePool::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HandlePool*>(user)->locks_[static_cast<size_t>(data)].unlock();
}

Lease::~Lease() {
  if (!h.easy || !h.multi) {
    HandlePool::Free(h);
    return;
  }
  if (attached) curl_multi_remove_handle(h.multi, h.easy);
  pool.Give(h);
}

StepOutcome StepTransfer(CURLM* multi, const std::stop_token& stop, const std::function<int()>& between) {
  std::atomic<bool> stopped{false};
  const auto wake = [&] {
    stopped = true;
    curl_multi_wakeup(multi);
  };
  std::stop_callback onStop(stop, wake);
  std::stop_callback onExit(ExitToken(), wake);
  StepOutcome out;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    bool done = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        out.result = msg->data.result;
        done = true;
      }
    }
    if (done) {
      out.end = StepOutcome::End::kDone;
      break;
    }
    if (mc != CURLM_OK) {
      out.end = StepOutcome::End::kMultiFailed;
      out.multi = mc;
      break;
    }
    if (stopped) {
      out.end = StepOutcome::End::kStopped;
      break;
    }
    const int waitMs = between ? between() : 1000;
    if (waitMs < 0) {
      out.end = StepOutcome::End::kCallerEnded;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  out.stopRequested = stopped;
  return out;
}

}  // namespace pc::transport::curl_detail
