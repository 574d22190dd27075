// The node's object store. On the platform listener (token of the node's token routes required,
// 1501 otherwise): the provider list (scripted), prepare, partsComplete and detail. On a listener of
// its own (loopback TLS with the test PKI, server certificate only): PUT and GET of parts at the
// addresses prepare and detail hand out, signed with HMAC and an expiry on the store's clock, and
// GET by the public prefix. The node never decrypts: it keeps each part's wire bytes on disk and
// streams them in and out, so large objects never sit in memory. Every PUT and GET is journaled
// (without query). Failures are scripted per object and part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode {

// Length of a part after its first 1024 bytes were encrypted (the size prepare declares).
int64_t ObjectWireSize(int64_t plainSize);

struct ObjectPartScript {
  int status = 0;             // answered instead of the part (PUT and GET)
  bool statusAlways = false;  // else once
  bool expiredSignature = false;  // addresses handed out for the part are already expired
  bool stall = false;         // GET: the head, then nothing; PUT: the body read, then no answer (until the node stops)
  std::chrono::milliseconds slowEvery{0};  // GET: one read of 32 KiB per interval
  int64_t truncateAfter = -1;  // GET: the connection closes after this many body bytes
  bool reset = false;          // TCP reset instead of an answer
  // PUT: the body read, then the answer waits for ReleaseHeld(); GET: nothing is answered until then
  bool hold = false;
  int64_t detailSizeDelta = 0;  // detail: the part's partSize is off by this many bytes
};

struct ObjectScript {
  bool noPublicDownloadUrls = false;  // detail: only the prefixes
  bool partsOutOfOrder = false;       // detail: parts listed last first
  bool noOriginTotalSize = false;     // detail: summary without the plain size
  bool notCompleted = false;          // partsComplete answers objectCompleted false
};

struct ObjectJournalEntry {
  std::string method;
  std::string path;  // without query
  std::string objectId;
  int32_t partIndex = -1;
  int64_t bytes = 0;  // body bytes received (PUT) or sent (GET)
  int status = 0;
  HeaderList headers;
  bool clientCertificate = false;
};

class ObjectStore {
 public:
  static constexpr const char* kProvidersListPath = "/platform/node/object/providers/list";
  static constexpr const char* kPreparePath = "/platform/node/object/prepare";
  static constexpr const char* kPartsCompletePath = "/platform/node/object/partsComplete";
  static constexpr const char* kDetailPath = "/platform/node/object/detail";
  static constexpr const char* kProviderId = "dev-store";

  // Installs the platform routes on `routes`; `dir` holds the parts (made when missing).
  ObjectStore(const TestPki& pki, RouteTable& routes, PlatformAuthRoutes& auth, std::string dir,
              unsigned short port = 0);
  ~ObjectStore();

  bool Start(std::string* error = nullptr);
  void Stop();
  std::string url() const;  // "https://127.0.0.1:<port>"

  // Unix seconds of the signatures' expiry checks (default: the system clock).
  void SetClock(std::function<int64_t()> nowUnix);
  // How long a handed-out address stays valid.
  void SetSignatureLifetime(std::chrono::seconds lifetime);

  // The provider list answered from now on (default: one provider of this store).
  void SetProviders(nlohmann::json providers);
  nlohmann::json DefaultProviders() const;
  // From now on the list answers this platform code; 0 restores the list.
  void FailProviderList(int code);
  size_t ProviderListRequests() const;

  void ScriptPart(const std::string& objectId, int32_t partIndex, ObjectPartScript script);
  void ScriptObject(const std::string& objectId, ObjectScript script);
  // The id the next fresh prepare allocates.
  std::string NextObjectId() const;

  struct SeedPart {
    int64_t plainOffset = 0;
    int64_t plainSize = 0;
    std::string wireBytes;
  };
  // A completed object made from parts encrypted by the caller; keys "<objectId>/<index>".
  void SeedObject(const std::string& objectId, int64_t originTotalSize, const std::vector<SeedPart>& parts,
                  const std::string& md5 = {});
  // The stored wire bytes of a part (for checks); none when not stored.
  std::optional<std::string> StoredPart(const std::string& objectId, int32_t partIndex) const;
  std::string PartPath(const std::string& objectId, int32_t partIndex) const;

  // The prepare route's answer to a body, without the platform listener (for tests of clients that
  // need upload addresses but no platform session).
  NodeResponse Prepare(const nlohmann::ordered_json& body);

  // Held PUTs and GETs (ObjectPartScript::hold). Blocks until at least `n` requests are held at
  // this moment (each stays held until a release); false when that did not happen within `limit`.
  bool WaitHeld(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // How many requests were held in all (each took a ticket).
  uint64_t HeldSoFar() const;
  // Lets every request held so far go on and disarms the holds scripted so far (a later request
  // for such a part is answered at once); a part scripted with `hold` afterwards holds again.
  void ReleaseHeld();

  std::vector<ObjectJournalEntry> Journal() const;
  // A GET is journaled once its body has gone out, so a client can hold the whole answer before
  // its entry exists: waits until the journal holds at least `n` entries.
  bool WaitJournal(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Every signature of an address handed out so far (prepare and detail), for scans of what a
  // client wrote down.
  std::vector<std::string> IssuedSignatures() const;
  // The platform bodies a route received, decoded, in order.
  std::vector<nlohmann::json> Bodies(const std::string& path) const;

 private:
  struct Part {
    int32_t index = 0;
    int64_t plainOffset = 0;
    int64_t plainSize = 0;
    int64_t wireSize = 0;
    std::string md5;
    std::string key;
    bool stored = false;
    std::string etag;
  };
  struct Object {
    std::string id;
    std::string md5;
    int64_t total = 0;
    bool completed = false;
    std::vector<Part> parts;
  };
  struct Listening;
  friend struct Listening;

  NodeResponse Platform(const std::string& path, const NodeRequest& req);
  NodeResponse PartsComplete(const nlohmann::json& body);
  NodeResponse Detail(const nlohmann::json& body);
  std::string SignedUrl(const std::string& purpose, const std::string& key, bool expired) const;
  std::string Sign(const std::string& purpose, const std::string& path, int64_t expiry) const;
  int64_t Now() const;

  const TestPki& pki_;
  PlatformAuthRoutes& auth_;
  std::string dir_;
  unsigned short port_ = 0;
  std::string hmac_key_;
  mutable std::mutex mu_;
  std::function<int64_t()> now_;
  std::chrono::seconds lifetime_{3600};
  std::optional<nlohmann::json> providers_;
  size_t provider_requests_ = 0;
  int provider_failure_ = 0;
  std::map<std::string, Object> objects_;
  std::map<std::pair<std::string, int32_t>, ObjectPartScript> part_scripts_;
  std::map<std::string, ObjectScript> object_scripts_;
  std::map<std::string, std::vector<std::string>> bodies_;
  std::vector<ObjectJournalEntry> journal_;
  mutable std::vector<std::string> issued_signatures_;  // SignedUrl is const, called with mu_ held
  int next_object_ = 1;
  mutable std::condition_variable hold_cv_;
  uint64_t tickets_ = 0;     // held requests so far, each numbered
  uint64_t released_ = 0;    // tickets up to this one may go on
  uint64_t hold_round_ = 0;  // releases so far; a request remembers it when its script is read
  size_t holding_ = 0;       // requests waiting in their hold now
  // Waits (mu_ not held) until a release after the request reached the node (the node's Stop
  // releases too), unless a release came since `round`.
  void HoldRequest(uint64_t round);
  std::unique_ptr<Listening> listening_;
};

}  // namespace pc::devnode
