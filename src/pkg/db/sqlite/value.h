// Values bound to and read from statements.
#pragma once

// g++ 12 reports moves of these variants as maybe-uninitialized (a known false positive at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pc::sqlite {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;
using Values = std::vector<Value>;

inline Value Int(int64_t v) { return Value(v); }
inline Value Bool(bool v) { return Value(int64_t(v ? 1 : 0)); }
inline Value Text(std::string v) { return Value(std::move(v)); }

}  // namespace pc::sqlite
