/*
 * Encrypts the leading bytes of a file part, or decrypts them again, and passes the remaining
 * bytes through. Both directions call DeriveFromConfig, which reads the secret from one
 * process-wide slot on each call and hashes it with the provider id and object key into a key and
 * IV. Nothing is kept between calls, so a part decrypts only when secret, provider id and object
 * key match those used to encrypt it.
 */
#include "pkg/filecrypt/filecrypt.h"

#include <algorithm>

#include "compat/pki/appcfg/appcfg.h"
#include "pkg/constant/constant.h"
#include "pkg/msgcrypt/key_material.h"
#include "pkg/msgcrypt/secret_slot.h"
#include "vycrypto/aescbc/aescbc.h"

namespace pc::filecrypt {

namespace {

using msgcrypt::KeyIv;
using msgcrypt::WipedString;

// Never destroyed: transfers may still run while the process exits.
msgcrypt::SecretSlot& FileSecretSlot() {
  static auto* slot = new msgcrypt::SecretSlot(config::FileSecret);
  return *slot;
}

std::string FileSecret() { return FileSecretSlot().Read(); }

// Hashes "secret|providerId|objectKey" after trimming each piece: " s1 ", "p" and "a/b" give
// "s1|p|a/b". SHA-256 supplies the 32-byte key and MD5 the 16-byte IV. Changing the trimming, the
// order or the separator makes parts already encrypted undecryptable.
std::expected<KeyIv, errs::Error> deriveKeyIv(std::string_view rawSecret, std::string_view rawProviderId,
                                              std::string_view rawObjectKey) {
  WipedString secret(constant::TrimSpace(rawSecret));
  const std::string providerId = constant::TrimSpace(rawProviderId);
  const std::string objectKey = constant::TrimSpace(rawObjectKey);
  if (secret.str().empty()) return std::unexpected(errs::New("fileSecret empty"));
  if (providerId.empty()) return std::unexpected(errs::New("providerId empty"));
  if (objectKey.empty()) return std::unexpected(errs::New("objectKey empty"));
  WipedString input;
  // The 2 counts the separators. With the full size reserved, the appends never reallocate and so
  // leave no copy of the secret behind in a freed buffer.
  input.str().reserve(secret.str().size() + providerId.size() + objectKey.size() + 2);
  input.str().append(secret.str()).append(1, '|').append(providerId).append(1, '|').append(objectKey);
  KeyIv out;
  out.key.str() = msgcrypt::Sha256(input.str());
  out.iv.str() = msgcrypt::Md5(input.str());
  return out;
}

std::expected<KeyIv, errs::Error> DeriveFromConfig(std::string_view providerId, std::string_view objectKey) {
  WipedString secret(FileSecret());
  return deriveKeyIv(secret.str(), providerId, objectKey);
}

}  // namespace

void SetFileSecretSource(SecretSource source) { FileSecretSlot().Set(std::move(source)); }

const errs::Error& DecryptFailed() {
  static const auto* err = new errs::Error(errs::New("part prefix decrypt failed"));
  return *err;
}

std::expected<std::string, errs::Error> EncryptPartPrefix(std::string_view plain, std::string_view providerId,
                                                          std::string_view objectKey) {
  if (plain.empty()) return std::unexpected(errs::New("plain part empty"));
  auto keyIv = DeriveFromConfig(providerId, objectKey);
  if (!keyIv) return std::unexpected(keyIv.error());
  // Padding lengthens the prefix, so the wire part is longer than the plain one: 3000 bytes become
  // 1040 + 1976 = 3016, and 100 bytes become 112.
  const size_t m = std::min(plain.size(), kPlainPrefix);
  auto cipher = aescbc::Encrypt(plain.substr(0, m), keyIv->key.str(), keyIv->iv.str());
  if (!cipher) return std::unexpected(cipher.error());
  std::string out = std::move(*cipher);
  out.append(plain.substr(m));
  return out;
}

std::expected<std::string, errs::Error> DecryptPartPrefix(std::string_view wire, std::string_view providerId,
                                                          std::string_view objectKey) {
  if (wire.empty()) return std::unexpected(errs::New("wire part empty"));
  auto keyIv = DeriveFromConfig(providerId, objectKey);
  if (!keyIv) return std::unexpected(keyIv.error());
  // Mirrors the cut made when encrypting: of 3016 wire bytes, 1040 are decrypted to 1024 and 1976
  // are appended. A wire part of at most 1040 bytes is ciphertext throughout.
  const size_t m = std::min(wire.size(), kWirePrefix);
  auto plain = aescbc::Decrypt(wire.substr(0, m), keyIv->key.str(), keyIv->iv.str());
  if (!plain) return std::unexpected(DecryptFailed());
  std::string out = std::move(*plain);
  out.append(wire.substr(m));
  return out;
}

}  // namespace pc::filecrypt
