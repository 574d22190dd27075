// Key material derived by hashing: an AES-256 key and a CBC initialisation vector that are wiped
// when they go out of scope. Shared by the message and file content encryption.
#pragma once

#include <string>
#include <string_view>

namespace pc::msgcrypt {

// A string that is overwritten before its memory is released (derivation inputs hold secrets).
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string s) : s_(std::move(s)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  // Copies, then wipes the source (a moved-from short string may keep its bytes otherwise).
  WipedString(WipedString&& o) noexcept;
  WipedString& operator=(WipedString&& o) noexcept;
  ~WipedString();
  std::string& str() { return s_; }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

struct KeyIv {
  WipedString key;  // 32 bytes
  WipedString iv;   // 16 bytes
};

// SHA-256 and MD5 of the bytes as they stand.
std::string Sha256(std::string_view data);
std::string Md5(std::string_view data);

}  // namespace pc::msgcrypt
