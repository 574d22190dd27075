// The locally stored configuration the host reads: remote configuration entries and the host's
// own key-value area in the shared store (process-wide, shared by every instance).
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::config_getters {

// The stored key of a remote configuration entry: trimmed namespace, "_", trimmed key.
std::string remoteCfgKey(std::string_view ns, std::string_view key);
// The remote configuration entry; empty when missing, empty or unreadable.
std::string remoteCfgValue(std::string_view ns, std::string_view key);

// The host's value under the trimmed key, or `fallback` when none is stored (an empty value
// counts as none).
std::string kvstGetData(std::string_view key, std::string_view fallback);
// Stores the value unchanged under the trimmed key; an empty value makes the key read as absent.
errs::Error kvstPutData(std::string_view key, std::string_view value);

}  // namespace pc::api_impl::config_getters
