// What one shipper shares between its hook, its start task and its producer's callbacks: the
// surroundings, the request query, the credential cache and the log-store ranking.
#pragma once

#include <shared_mutex>
#include <string>
#include <utility>

#include "compat/clientlogsts/credential_cache.h"
#include "compat/clientlogsts/options.h"
#include "compat/clientlogsts/ranking.h"

namespace pc::clientlogsts {

// The product and version the credentials are asked for.
class RequestQuery {
 public:
  void Set(std::string product, std::string version) {
    std::unique_lock lk(mu_);
    product_ = std::move(product);
    version_ = std::move(version);
  }
  std::pair<std::string, std::string> Get() const {
    std::shared_lock lk(mu_);
    return {product_, version_};
  }

 private:
  mutable std::shared_mutex mu_;
  std::string product_;
  std::string version_;
};

struct ShipperParts {
  explicit ShipperParts(Options o) : options(Resolved(std::move(o))), credentials(options), ranker(options) {}
  const Options options;
  RequestQuery query;
  CredentialCache credentials;
  Ranker ranker;
};

}  // namespace pc::clientlogsts
