// The host's stored language package (shared key-value scope "language_pkg", key "package") and
// the package the host asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/i18n/i18n.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

// The package's text entries (of its "data" object when it has one, else of its top level),
// without "language", "packageVersion" and "data"; none when nothing is stored or it does not decode.
std::optional<i18n::Table> loadLanguageOverlay();

// Stores the package text whole (decode and store errors are returned) and applies its overlay,
// which replaces the previous one, also when it is empty. An empty text does nothing.
errs::Error PutLanguagePackageSync(std::string_view text);

// {"data":{key: text...},"language":tag}: the stored language type (else the current language)
// normalised and made current, its full table with the stored overlay applied. Before start-up
// {"data":{},"language":""}; "{}" when encoding fails.
std::string LanguagePackageJSON();

}  // namespace pc::api_impl::startup
