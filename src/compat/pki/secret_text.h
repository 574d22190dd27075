// A text holding secret material (a private key): wiped when destroyed, never printable.
#pragma once

#include <string>
#include <string_view>

namespace pc::pki {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string s) : s_(std::move(s)) {}
  SecretText(const SecretText& o) : s_(o.s_) {}
  SecretText& operator=(const SecretText& o);
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.Wipe(); }
  SecretText& operator=(SecretText&& o) noexcept;
  ~SecretText() { Wipe(); }

  std::string_view Reveal() const { return s_; }
  bool empty() const { return s_.empty(); }

 private:
  void Wipe() noexcept;
  std::string s_;
};

}  // namespace pc::pki
