// The log form of a JSON text written from its parsed spans, without building a decoded tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::logutil {

// What decoding `text` (valid UTF-8, trimmed) gives as its log form, or nothing when the text is
// not one JSON value or holds what only the decoding path reproduces: a key given twice, a key
// with an escape, a key that masking or the cut would change.
std::optional<std::string> DocLogForm(std::string_view text);

}  // namespace pc::logutil
