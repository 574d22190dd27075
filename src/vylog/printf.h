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

  FmtArg(std::string_view s) : kind_(Kind::Str), own_(s), owned_(true) { s_ = own_; }
  FmtArg(const char* s) : kind_(s ? Kind::Str : Kind::Nil), own_(s ? s : ""), owned_(true) { s_ = own_; }
  FmtArg(const std::string& s) : kind_(Kind::Str), own_(s), owned_(true) { s_ = own_; }
  FmtArg(std::string&& s) : kind_(Kind::Str), own_(std::move(s)), owned_(true) { s_ = own_; }
  FmtArg(bool b) : kind_(Kind::Bool), i_(b) {}
  FmtArg(char c) : kind_(Kind::Int), i_(static_cast<unsigned char>(c)) {}
  FmtArg(std::nullptr_t) : kind_(Kind::Nil) {}
  FmtArg(const errs::Error& e) : kind_(e ? Kind::Err : Kind::Nil), own_(errs::Text(e)), owned_(true) { s_ = own_; }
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

  // A text that is not copied: for arguments that live until the formatting is done.
  static FmtArg View(std::string_view s) {
    FmtArg a(nullptr);
    a.kind_ = Kind::Str;
    a.s_ = s;
    return a;
  }

  FmtArg(const FmtArg& o) : kind_(o.kind_), i_(o.i_), u_(o.u_), f_(o.f_), own_(o.own_), owned_(o.owned_) {
    s_ = owned_ ? std::string_view(own_) : o.s_;
  }
  FmtArg(FmtArg&& o) noexcept
      : kind_(o.kind_), i_(o.i_), u_(o.u_), f_(o.f_), own_(std::move(o.own_)), owned_(o.owned_) {
    s_ = owned_ ? std::string_view(own_) : o.s_;
  }
  FmtArg& operator=(const FmtArg& o) {
    if (this != &o) *this = FmtArg(o);
    return *this;
  }
  FmtArg& operator=(FmtArg&& o) noexcept {
    kind_ = o.kind_, i_ = o.i_, u_ = o.u_, f_ = o.f_, owned_ = o.owned_;
    own_ = std::move(o.own_);
    s_ = owned_ ? std::string_view(own_) : o.s_;
    return *this;
  }

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  std::string_view s() const { return s_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string own_;
  std::string_view s_;
  bool owned_ = false;
};

// The argument of a value for one formatting call: texts are referred to, not copied (the value
// lives until the call returns); any other value as FmtArg takes it.
inline FmtArg CallArg(std::string_view s) { return FmtArg::View(s); }
inline FmtArg CallArg(const std::string& s) { return FmtArg::View(s); }
inline FmtArg CallArg(const char* s) { return s ? FmtArg::View(s) : FmtArg(nullptr); }
inline FmtArg CallArg(const nlohmann::json& j) { return FmtArg(j); }
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, const char*> &&
           !std::is_same_v<std::decay_t<T>, char*>)
FmtArg CallArg(const T& v) {
  return FmtArg(v);
}

std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args);
// The same appended to `out`.
void SprintfAppend(std::string& out, std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{CallArg(args)...};
  return SprintfArgs(format, std::span<const FmtArg>(list.data(), list.size()));
}

}  // namespace pc::vylog
