// The interface language and the system-notification switch the host sets: stored as plain text
// in the shared key-value store (blank scope, keys "language_type" and "sys_ntf_open") so they
// survive restarts, with a memory copy that answers while the store is not open.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

inline constexpr std::string_view kLanguageTypeKey = "language_type";
inline constexpr std::string_view kSysNtfOpenKey = "sys_ntf_open";

// Makes both memory copies those of the store now current ("" for what it does not hold).
void ReloadStoredSwitches();

// The stored language type trimmed; the memory copy when nothing readable is stored; "" when none.
std::string ReadLanguageTypeFromEnckv();
// Trims; fails with "language empty" for a blank value, or with the store's error (nothing changed
// then). Makes the language current and re-applies the host's stored language package.
errs::Error SetLanguageTypeStatic(std::string_view language);

// "on", "off" or "" (trimmed, any case).
std::string NormalizeSysNtfOpen(std::string_view text);
std::string ReadSysNtfOpenFromEnckv();
// Fails with "sys_ntf_open must be on or off", or with the store's error.
errs::Error SetSysNtfOpenStatic(std::string_view value);

}  // namespace pc::api_impl::startup
