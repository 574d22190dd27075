// Decoding a JSON text into only the part that can appear in a bounded log form.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::logutil {

// Decodes `text` (valid UTF-8 expected), keeping what can reach the first `budget` bytes of its
// compact, key-sorted encoding: array elements and (by key order) object members beyond what
// `budget` bytes could hold are skipped, strings are cut after `budget` + 1 bytes. Members whose
// key `mask_key` accepts get `mask` as value; every other key and string that is kept passes
// through `mask_text`. Nothing (std::nullopt) for invalid JSON or nesting deeper than `max_depth`.
std::optional<nlohmann::json> DecodeBounded(std::string_view text, size_t budget, int max_depth,
                                            const std::function<bool(std::string_view)>& mask_key,
                                            std::string_view mask,
                                            const std::function<void(std::string&)>& mask_text);

}  // namespace pc::logutil
