// Protected values in the shared key-value store, named by scope and key like every other value.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::secure {

// The plain content. Legacy clear values are returned as they are (the next write protects them);
// missing keys give the store's not-found error.
std::expected<std::string, errs::Error> GetProtected(std::string_view scope, std::string_view key);
// Writes the content protected under the current key provider; without one nothing is written.
errs::Error PutProtected(std::string_view scope, std::string_view key, std::string_view plaintext);

}  // namespace pc::secure
