// What the project's libcurl clients share: the library's one-time start, the count of requests in
// flight that the exit handler waits for, the extra trusted roots, a pool of transfer handles over
// one share handle (connection, DNS and TLS session caches), and the loop that steps one transfer.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace pc::transport::curl_detail {

// curl_global_init once, and the exit handler that stops requests before the TLS library's own.
void GlobalInit();

// Fires when the process starts exiting: every request in flight stops.
std::stop_token ExitToken();

// Counts one request for as long as it lives; refused once the process is exiting.
class InFlightMark {
 public:
  InFlightMark();
  ~InFlightMark();
  InFlightMark(const InFlightMark&) = delete;
  InFlightMark& operator=(const InFlightMark&) = delete;
  bool refused() const { return !counted_; }

 private:
  bool counted_ = false;
};

// CURLOPT_SSL_CTX_FUNCTION: adds the roots of the PEM text (a const std::string*) to the context's
// store; a text without any root fails the connection rather than quietly trusting less.
CURLcode AddExtraRoots(CURL*, void* ssl_ctx, void* user);

void SetBlob(CURL* c, CURLoption opt, std::string_view bytes);

// Transfer handles of finished requests, reset and ready for the next one: making a pair per
// request costs more than the request's own work on a reused connection.
class HandlePool {
 public:
  struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };

  HandlePool();
  ~HandlePool();  // no request may still use the share
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  CURLSH* share() const { return share_; }
  // Both handles, or both null when they cannot be made.
  Handles Take(long max_connections);
  // `h` must no longer be attached to its multi handle.
  void Give(Handles h);
  static void Free(Handles h);

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);

  static constexpr size_t kMaxIdleHandles = 8;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex pool_mu_;
  std::vector<Handles> idle_;
};

// Gives the handles back to their pool when a request ends, whichever way it ends.
struct Lease {
  HandlePool& pool;
  HandlePool::Handles h;
  bool attached = false;
  ~Lease();
};

// How the stepping of one transfer ended.
struct StepOutcome {
  enum class End {
    kDone,         // libcurl finished the transfer: `result` holds how
    kMultiFailed,  // the multi interface failed: `multi` holds why
    kStopped,      // the caller's stop token or the process exit fired
    kCallerEnded,  // the caller's check between steps ended it
  };
  End end = End::kDone;
  CURLcode result = CURLE_OK;
  CURLMcode multi = CURLM_OK;
  // A stop or the exit fired, possibly after another end was decided.
  bool stopRequested = false;
};

// Steps the one transfer attached to `multi` until it ends. A stop of `stop` or of the process
// exit wakes the wait at once. Between steps `between` returns how long to wait for the socket
// (milliseconds), or a negative value to end the transfer.
StepOutcome StepTransfer(CURLM* multi, const std::stop_token& stop, const std::function<int()>& between);

}  // namespace pc::transport::curl_detail
