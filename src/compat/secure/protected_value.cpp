/*
 * Encrypts text with AES-256-GCM under the caller's key and turns it into prefixed base64 text,
 * and back. Seal and Open share one byte layout, nonce then ciphertext then tag, and must be given
 * identical associated data. No state is kept between calls.
 */
#include "compat/secure/protected_value.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "tools/base64/base64.h"

namespace pc::secure {

namespace {

// Twelve bytes is OpenSSL's default nonce length for GCM, which is why neither function sets a
// length on the context.
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx NewCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

bool IsProtected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

// The first character decides, and neither bracket can begin the protected prefix, so a value
// never counts as both forms.
bool IsLegacyClear(std::string_view stored) { return stored.starts_with('{') || stored.starts_with('['); }

std::expected<std::string, errs::Error> Seal(const CredentialKey& key, std::string_view aad, std::string_view plaintext) {
  std::string nonce(kNonceLen, '\0');
  // GCM loses its protection when a nonce repeats under one key, so sealing stops if no random
  // bytes are available.
  if (RAND_bytes(U(nonce), static_cast<int>(nonce.size())) != 1) {
    return std::unexpected(errs::New("protect value: no random nonce"));
  }
  auto ctx = NewCtx();
  std::string out(plaintext.size(), '\0');
  std::string tag(kTagLen, '\0');
  int len = 0;
  int total = 0;
  // The chain stops at the first failure, a null context included. Associated data goes in before
  // the text, with a null output because it is authenticated but not encrypted.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), U(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), U(out), &len, U(plaintext), static_cast<int>(plaintext.size())) == 1;
  // The text update overwrote the length left by the associated data, so this is the ciphertext
  // length alone.
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), U(out) + total, &len) == 1;
  // The tag can be fetched only after the final step has completed.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
  if (!ok) return std::unexpected(errs::New("protect value: cipher failed"));
  out.resize(static_cast<size_t>(total + len));
  // For 5 bytes of text this packs 12 + 5 + 16 = 33 bytes, which become 44 base64 characters, or
  // 48 with the prefix.
  return std::string(kProtectedPrefix) + base64::Encode(nonce + out + tag);
}

std::expected<std::string, errs::Error> Open(const CredentialKey& key, std::string_view aad, std::string_view stored) {
  if (!IsProtected(stored)) return std::unexpected(errs::New("protected value: unknown form"));
  auto raw = base64::Decode(stored.substr(kProtectedPrefix.size()), {.canonical = true});
  // Exactly 28 bytes is a sealed empty text; anything shorter would make the ciphertext length
  // below wrap around.
  if (!raw || raw->size() < kNonceLen + kTagLen) return std::unexpected(errs::New("protected value: malformed"));
  std::string_view all(*raw);
  const auto nonce = all.substr(0, kNonceLen);
  const auto cipher = all.substr(kNonceLen, all.size() - kNonceLen - kTagLen);
  std::string tag(all.substr(all.size() - kTagLen));

  auto ctx = NewCtx();
  std::string out(cipher.size(), '\0');
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), U(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), U(out), &len, U(cipher), static_cast<int>(cipher.size())) == 1;
  const int total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
  // The final step compares the tag, so the decrypted bytes must not be used before it succeeds. A
  // wrong key, another name or an altered byte ends in the same error.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), U(out) + total, &len) == 1;
  if (!ok) return std::unexpected(errs::New("protected value: authentication failed"));
  out.resize(static_cast<size_t>(total + len));
  return out;
}

}  // namespace pc::secure
