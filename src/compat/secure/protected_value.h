// A protected value: "pv1:" + base64(nonce ‖ AES-256-GCM ciphertext ‖ tag). The associated data
// is the name the value is stored under, so a value copied to another key does not open.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "compat/secure/credential_key.h"
#include "tools/errs/errs.h"

namespace pc::secure {

inline constexpr std::string_view kProtectedPrefix = "pv1:";

bool IsProtected(std::string_view stored);
// Values written before protection existed: clear JSON objects or lists.
bool IsLegacyClear(std::string_view stored);

std::expected<std::string, errs::Error> Seal(const CredentialKey& key, std::string_view aad, std::string_view plaintext);
// Error texts never carry any part of the value.
std::expected<std::string, errs::Error> Open(const CredentialKey& key, std::string_view aad, std::string_view stored);

}  // namespace pc::secure
