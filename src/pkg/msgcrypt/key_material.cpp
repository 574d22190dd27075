/*
 * Computes the digests from which message keys and initialisation vectors are made, and gives
 * WipedString its wiping moves and destructor. Sha256 and Md5 each look up their algorithm on
 * first call and keep it in a static, then hand it to Digest.
 */
#include "pkg/msgcrypt/key_material.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace pc::msgcrypt {

namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  std::string result(reinterpret_cast<const char*>(out), len);
  // The digest may itself be a key, so the stack copy is erased once the result holds it.
  OPENSSL_cleanse(out, sizeof out);
  return result;
}

}  // namespace

namespace {
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
}  // namespace

WipedString::WipedString(WipedString&& o) noexcept : s_(o.s_) { Wipe(o.s_); }

WipedString& WipedString::operator=(WipedString&& o) noexcept {
  // Without this check a self-move would wipe the string before copying it.
  if (this != &o) {
    Wipe(s_);
    s_ = o.s_;
    Wipe(o.s_);
  }
  return *this;
}

WipedString::~WipedString() { Wipe(s_); }

// Fetched once: an implicit fetch on every digest costs more than hashing a short input.
const EVP_MD* Fetched(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : fallback;
}

std::string Sha256(std::string_view data) {
  static const EVP_MD* const md = Fetched("SHA256", EVP_sha256());
  return Digest(md, data);
}

std::string Md5(std::string_view data) {
  static const EVP_MD* const md = Fetched("MD5", EVP_md5());
  return Digest(md, data);
}

}  // namespace pc::msgcrypt
