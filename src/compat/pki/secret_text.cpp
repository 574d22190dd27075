/*
 * Cleanses the held bytes before an assignment replaces them; the self-assignment checks keep that
 * wipe from destroying the text about to be taken over.
 */
#include "compat/pki/secret_text.h"

#include <openssl/crypto.h>

namespace pc::pki {

SecretText& SecretText::operator=(const SecretText& o) {
  if (this != &o) {
    Wipe();
    s_ = o.s_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    Wipe();
    s_ = std::move(o.s_);
    o.Wipe();
  }
  return *this;
}

void SecretText::Wipe() noexcept {
  // OPENSSL_cleanse, unlike a plain memset, is not optimised away when the buffer is about to die.
  if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
  s_.clear();
}

}  // namespace pc::pki
