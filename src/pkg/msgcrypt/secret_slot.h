// Where a deployment secret is read from: the application configuration, unless a test installs a
// source of its own. Shared by the message and file content encryption.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pc::msgcrypt {

class SecretSlot {
 public:
  using Source = std::function<std::string()>;

  explicit SecretSlot(Source initial) : source_(std::make_shared<const Source>(std::move(initial))) {}

  // A null source reads empty: a deployment without the secret.
  void Set(Source source) {
    auto p = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
    std::lock_guard lock(mu_);
    source_ = std::move(p);
  }

  std::string Read() const {
    std::shared_ptr<const Source> source;
    {
      std::lock_guard lock(mu_);
      source = source_;
    }
    return source && *source ? (*source)() : std::string();
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Source> source_;
};

}  // namespace pc::msgcrypt
