// One element of a key/value list written at a log call, held as a view: a line's pairs then cost
// no JSON value and no allocation. It converts only from what a JSON value holds in the same form
// (texts, numbers, truth values, null, JSON values), so that a line reads the same either way; a
// list holding anything else (a char, an enum, a container) is not a list of these and the call
// takes the `KV` form, which makes JSON values of its elements.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "vylog/formatter.h"

namespace pc::vylog {

template <class T>
concept KVCharType = std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char> ||
                     std::same_as<T, wchar_t> || std::same_as<T, char8_t> || std::same_as<T, char16_t> ||
                     std::same_as<T, char32_t>;

class KVArg {
 public:
  KVArg(const char* text) : value_(text ? FieldValue::Text(text) : FieldValue{}) {}
  KVArg(std::string_view text) : value_(FieldValue::Text(text)) {}
  KVArg(const std::string& text) : value_(FieldValue::Text(text)) {}
  KVArg(std::nullptr_t) {}
  // Templates, so that no pointer or number turns into a truth value or another number on the way.
  template <class T>
    requires std::same_as<T, bool>
  KVArg(T b) : value_{FieldValue::Kind::Bool, {}, b ? 1 : 0} {}
  template <class T>
    requires(std::signed_integral<T> && !KVCharType<T>)
  KVArg(T v) : value_(FieldValue::Int(v)) {}
  template <class T>
    requires(std::unsigned_integral<T> && !std::same_as<T, bool> && !KVCharType<T>)
  KVArg(T v) : value_{FieldValue::Kind::Uint, {}, 0, v} {}
  template <class T>
    requires std::floating_point<T>
  KVArg(T v) : value_{FieldValue::Kind::Float, {}, 0, 0, static_cast<double>(v)} {}
  KVArg(const nlohmann::json& j) : value_(FieldValue::Of(j)) {}

  const FieldValue& value() const { return value_; }

 private:
  FieldValue value_;
};

// key, value, key, value...
using KVArgs = std::initializer_list<KVArg>;

}  // namespace pc::vylog
