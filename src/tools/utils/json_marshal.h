// JSON encoding that reports failures as errors carrying the caller's stack.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::utils {

// Compact JSON of `value` (anything nlohmann can convert, including json itself).
template <class T>
std::expected<std::string, errs::Error> JsonMarshal(const T& value) {
  try {
    return nlohmann::json(value).dump();
  } catch (const std::exception& e) {
    return std::unexpected(errs::WithStack(errs::New(e.what()), 1));
  }
}

inline std::expected<std::string, errs::Error> JsonMarshal(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(errs::WithStack(errs::New(e.what()), 1));
  }
}

}  // namespace pc::utils
