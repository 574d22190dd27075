// Helpers shared by the schema rule tests: case tables for Check, and the two encodings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::protocol::testing {

template <class T>
struct Case {
  const char* name;
  T rec;
  std::string want;  // empty: passes
};

// SCOPED_TRACE puts the case name into a failure message, since all rows share one EXPECT line.
// Rules are compared by error text, and a null error has to read as the empty string for a passing
// row to match.
template <class T>
void ExpectChecks(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::errs::Text(c.rec.Check()), c.want);
  }
}

template <class T>
T FromJson(std::string_view text) {
  T rec;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns T. After a failure the test goes on with whatever was read.
  EXPECT_EQ(UnmarshalJSON(text, rec), nullptr) << text;
  return rec;
}

template <class T>
T FromBinary(std::string_view bytes) {
  T rec;
  EXPECT_EQ(Unmarshal(bytes, rec), nullptr);
  return rec;
}

template <class T>
std::string Json(const T& rec) {
  auto j = MarshalJSON(rec);
  EXPECT_TRUE(j.has_value());
  return j.value_or("");
}

template <class T>
std::string Bin(const T& rec) {
  auto b = Marshal(rec);
  EXPECT_TRUE(b.has_value());
  return b.value_or("");
}

template <class T>
std::string Logged(const T& rec) {
  auto v = rec.Format();
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  // Compares addresses, so a copy with equal fields would fail.
  EXPECT_EQ(&std::get<0>(v).get(), &rec) << "a summary that is not text must be the record itself";
  return "itself";
}

inline std::vector<std::string> IDs(size_t n) { return std::vector<std::string>(n, "u"); }

inline sdkws::RequestPagination Page(int32_t number, int32_t show = 0) {
  return {.PageNumber = number, .ShowNumber = show};
}

}  // namespace pc::protocol::testing
