// Printf-style messages without undefined behaviour: arguments are typed values, and a verb without
// an argument or of the wrong kind prints a marker ("%!s(MISSING)", "%!d(string=x)") instead of
// reading memory. Verbs: %v %s %d %x %X %o %b %c %q %f %F %e %E %g %G %t %%, with the flags
// "-+# 0", a width and a precision. Braces are ordinary characters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::vylog {

class FmtArg {
 public:
  enum class Kind { Int, Uint, Float, Bool, Str, Nil, Err, Other };

  FmtArg(std::string_view s) : kind_(Kind::Str), s_(s) {}
  FmtArg(const char* s) : kind_(s ? Kind::Str : Kind::Nil), s_(s ? s : "") {}
  FmtArg(const std::string& s) : kind_(Kind::Str), s_(s) {}
  FmtArg(bool b) : kind_(Kind::Bool), i_(b) {}
  FmtArg(char c) : kind_(Kind::Int), i_(static_cast<unsigned char>(c)) {}
  FmtArg(std::nullptr_t) : kind_(Kind::Nil) {}
  FmtArg(const errs::Error& e) : kind_(e ? Kind::Err : Kind::Nil), s_(errs::Text(e)) {}
  template <class E>
    requires std::is_base_of_v<errs::ErrorBase, E>
  FmtArg(const std::shared_ptr<const E>& e) : FmtArg(errs::Error(e)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::Int), i_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::Uint), u_(v) {}
  template <class T>
    requires std::is_enum_v<T>
  FmtArg(T v) : FmtArg(static_cast<std::underlying_type_t<T>>(v)) {}
  template <class T>
    requires std::is_floating_point_v<T>
  FmtArg(T v) : kind_(Kind::Float), f_(static_cast<double>(v)) {}
  // Lists and JSON values print their "%v" text.
  FmtArg(const nlohmann::json& j);
  FmtArg(const std::vector<std::string>& v);
  template <class T>
    requires std::is_arithmetic_v<T>
  FmtArg(const std::vector<T>& v) : FmtArg(nlohmann::json(v)) {}

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const std::string& s() const { return s_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
};

std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{FmtArg(args)...};
  return SprintfArgs(format, std::span<const FmtArg>(list.data(), list.size()));
}

}  // namespace pc::vylog
