// File part encryption: the first min(n, 1024) bytes of every upload part are AES-256-CBC
// encrypted under a key derived from the deployment file secret and the object's provider and key;
// the rest of the part travels unchanged.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::filecrypt {

inline constexpr size_t kPlainPrefix = 1024;
inline constexpr size_t kWirePrefix = 1040;  // 1024 bytes and one block of padding

// Where the deployment file secret is read from: the application configuration's (pc::config)
// until a source is installed. A null source reads empty and every operation fails with
// "fileSecret empty".
using SecretSource = std::function<std::string()>;
void SetFileSecretSource(SecretSource source);

// The wire part: encrypted prefix followed by the rest of `plain`. The input is not changed.
std::expected<std::string, errs::Error> EncryptPartPrefix(std::string_view plain, std::string_view providerId,
                                                          std::string_view objectKey);
// The plain part back from a wire part. A wrong length and a bad padding are reported alike
// (DecryptFailed()).
std::expected<std::string, errs::Error> DecryptPartPrefix(std::string_view wire, std::string_view providerId,
                                                          std::string_view objectKey);

const errs::Error& DecryptFailed();

}  // namespace pc::filecrypt
