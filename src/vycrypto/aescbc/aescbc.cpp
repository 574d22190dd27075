/*
 * Encrypts and decrypts byte strings with AES-CBC through OpenSSL's EVP interface. Both entry
 * points check the key and IV sizes first, because the shared block run hands them to OpenSSL as
 * bare pointers without a length. PKCS#7 padding is added before encryption and checked and
 * stripped after decryption here, so OpenSSL's own padding is switched off and it sees whole
 * blocks.
 */
#include "vycrypto/aescbc/aescbc.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "tools/utils/prefix_error.h"

namespace pc::aescbc {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* CipherFor(size_t keyLen) {
  switch (keyLen) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

// Must pass before Run: an unsupported key size would give it a null cipher, and a short IV would
// be read past its end.
errs::Error CheckKeyAndIv(std::string_view key, std::string_view iv) {
  if (!CipherFor(key.size())) return errs::New(fmt::format("invalid key length {}, want 16, 24 or 32", key.size()));
  if (iv.size() != kBlockSize) return errs::New(fmt::format("invalid iv length {}, want {}", iv.size(), kBlockSize));
  return nullptr;
}

// Takes the earliest code from the calling thread's OpenSSL error queue; when the queue is empty
// the text stays "cipher failure".
errs::Error OpenSslError() {
  const unsigned long code = ERR_get_error();
  char buf[256] = "cipher failure";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return errs::New(buf);
}

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Runs the block cipher over whole blocks, padding handled by the caller.
std::expected<std::string, errs::Error> Run(bool encrypt, std::string_view in, std::string_view key, std::string_view iv) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), CipherFor(key.size()), nullptr, U(key), U(iv), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(utils::WrapPrefix("new cipher", OpenSslError()));
  }
  // With padding off the output is exactly as long as the input, so this buffer is enough.
  std::string out(in.size(), '\0');
  int len = 0;
  int fin = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &len, U(in), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + len, &fin) != 1) {
    return std::unexpected(OpenSslError());
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

}  // namespace

std::expected<std::string, errs::Error> Encrypt(std::string_view plaintext, std::string_view key, std::string_view iv) {
  if (auto err = CheckKeyAndIv(key, iv)) return std::unexpected(err);
  // Between 1 and 16: 20 bytes get 16 - 4 = 12 more, making 32, and 16 bytes get a full 16, also
  // making 32.
  const size_t pad = kBlockSize - plaintext.size() % kBlockSize;
  std::string padded(plaintext);
  padded.append(pad, static_cast<char>(pad));
  return Run(true, padded, key, iv);
}

std::expected<std::string, errs::Error> Decrypt(std::string_view ciphertext, std::string_view key, std::string_view iv) {
  if (auto err = CheckKeyAndIv(key, iv)) return std::unexpected(err);
  // Refusing empty input also ensures there is a last byte to read below.
  if (ciphertext.empty() || ciphertext.size() % kBlockSize != 0) {
    return std::unexpected(errs::New("ciphertext length is not a multiple of block size"));
  }
  auto plain = Run(false, ciphertext, key, iv);
  if (!plain) return plain;
  const size_t n = static_cast<unsigned char>(plain->back());
  if (n == 0 || n > kBlockSize || n > plain->size()) return std::unexpected(errs::New("invalid pkcs7 padding"));
  for (size_t i = plain->size() - n; i < plain->size(); ++i) {
    if (static_cast<unsigned char>((*plain)[i]) != n) return std::unexpected(errs::New("invalid pkcs7 padding"));
  }
  plain->erase(plain->size() - n);
  return plain;
}

}  // namespace pc::aescbc
