// The credential kept in the shared key-value store across restarts (scope "clientlogsts", key
// "sts_credential"), always in protected form.
#pragma once

#include <optional>
#include <string>

#include "compat/discovery/client.h"

namespace pc::clientlogsts {

inline constexpr std::string_view kPersistedKey = "sts_credential";

// The JSON form of the node-search record (the service's keys).
std::string EncodeCredential(const discovery::ClientLogStsData& data);
std::expected<discovery::ClientLogStsData, errs::Error> DecodeCredential(std::string_view text);

// The stored record when one can be used. A missing entry (or no store) counts as none. An entry
// that is stored in clear, does not open, does not decode or fails validation is deleted with a
// warn line and counts as none.
std::optional<discovery::ClientLogStsData> loadFromKV();
// Writing and deleting never fail their caller; a failure gives a warn line.
void saveToKV(const discovery::ClientLogStsData& data);
void deleteFromKV();

}  // namespace pc::clientlogsts
