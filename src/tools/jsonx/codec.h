// Codecs: how one C++ type reads from a parsed value and writes itself. Records get theirs from
// record.h; any other type can specialise Codec<T> with the same three static members:
//   static bool Read(Val v, T& out, Ctx& c);  // false (and c.TypeFail) when v's kind does not fit;
//                                             // null leaves `out` unchanged and is no failure
//   static void Write(Writer& w, const T& v);
//   static bool IsEmpty(const T& v);          // what an omit-when-empty key leaves out
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "tools/jsonx/doc.h"
#include "tools/jsonx/writer.h"

namespace pc::jsonx {

// Decoding state: type failures do not stop decoding; the first one is reported at the end.
class Ctx {
 public:
  void TypeFail(Val v, std::string_view want);
  const errs::Error& first() const { return first_; }
  size_t failures() const { return failures_; }
  std::string_view field;  // key being decoded, for the failure text

 private:
  errs::Error first_;
  size_t failures_ = 0;
};

template <class T>
struct Codec;

// A JSON value kept undecoded, written back exactly as it was received. Empty means absent.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

template <class T> struct IsOptionalT : std::false_type {};
template <class T> struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool kIsOptional = IsOptionalT<T>::value;

// ---- scalars ----------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool Read(Val v, std::string& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() != Kind::String) return c.TypeFail(v, "string"), false;
    out = v.Str();
    return true;
  }
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static bool Read(Val v, bool& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() != Kind::True && v.kind() != Kind::False) return c.TypeFail(v, "bool"), false;
    out = v.kind() == Kind::True;
    return true;
  }
  static void Write(Writer& w, bool v) { w.Bool(v); }
  static bool IsEmpty(bool v) { return !v; }
};

// Integers read exactly: a fraction, an exponent or a value out of the type's range is a failure.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static bool Read(Val v, T& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() == Kind::Number) {
      auto r = v.raw();
      T x{};
      auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), x);
      if (ec == std::errc() && p == r.data() + r.size()) {
        out = x;
        return true;
      }
    }
    c.TypeFail(v, std::is_signed_v<T> ? "integer" : "unsigned integer");
    return false;
  }
  static void Write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.Int(v);
    else w.Uint(v);
  }
  static bool IsEmpty(T v) { return v == 0; }
};

bool ParseFloating(std::string_view text, double& out, bool single);

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static bool Read(Val v, T& out, Ctx& c) {
    if (v.IsNull()) return true;
    double d;
    if (v.kind() != Kind::Number || !ParseFloating(v.raw(), d, sizeof(T) == sizeof(float)))
      return c.TypeFail(v, "number"), false;
    out = static_cast<T>(d);
    return true;
  }
  static void Write(Writer& w, T v) {
    if constexpr (sizeof(T) == sizeof(float)) w.Float(v);
    else w.Double(static_cast<double>(v));
  }
  static bool IsEmpty(T v) { return v == 0; }
};

template <>
struct Codec<Raw> {
  static bool Read(Val v, Raw& out, Ctx&) {
    out.text.assign(v.raw());
    return true;
  }
  // Text that is not one JSON value is written as null rather than corrupting the document.
  static void Write(Writer& w, const Raw& v) {
    if (v.text.empty() || !Valid(v.text)) return w.Null();
    w.RawValue(v.text);
  }
  static bool IsEmpty(const Raw& v) { return v.text.empty(); }
};

// Any JSON ("a value of any kind"): numbers keep exact 64-bit integers.
template <class J>
  requires(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>)
struct Codec<J> {
  static bool Read(Val v, J& out, Ctx& c);
  static void Write(Writer& w, const J& v) { w.Json(v); }
  static bool IsEmpty(const J& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); }
};

// An optional value held on the heap with value semantics, for records that contain themselves
// (a message quoting a message).
template <class T>
class Box {
 public:
  Box() = default;
  Box(const T& v) : p_(std::make_unique<T>(v)) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
struct Codec<Box<T>> {
  static bool Read(Val v, Box<T>& out, Ctx& c) {
    if (v.IsNull()) return true;
    const bool had = out.has_value();
    if (!had) out.emplace();
    if (!Codec<T>::Read(v, *out, c)) {
      if (!had) out.reset();
      return false;
    }
    return true;
  }
  static void Write(Writer& w, const Box<T>& v) {
    if (!v) return w.Null();
    Codec<T>::Write(w, *v);
  }
  static bool IsEmpty(const Box<T>& v) { return !v; }
};

// ---- wrappers and containers ------------------------------------------------------------------

// Absent → null (or left out when omit-when-empty). An optional integer is set only when a number
// is given; an optional record is made when an object is given.
template <class T>
struct Codec<std::optional<T>> {
  static bool Read(Val v, std::optional<T>& out, Ctx& c) {
    if (v.IsNull()) return true;
    const bool had = out.has_value();
    if (!had) out.emplace();
    if (!Codec<T>::Read(v, *out, c)) {
      if (!had) out.reset();
      return false;
    }
    return true;
  }
  static void Write(Writer& w, const std::optional<T>& v) {
    if (!v) return w.Null();
    if constexpr (requires { Codec<T>::WritePresent(w, *v); }) Codec<T>::WritePresent(w, *v);
    else Codec<T>::Write(w, *v);
  }
  static bool IsEmpty(const std::optional<T>& v) {
    if (!v) return true;
    if constexpr (requires { &Codec<T>::WritePresent; }) return Codec<T>::IsEmpty(*v);
    else return false;
  }
};

// A list value replaces the list; an element of the wrong kind stays zero. Empty is written null.
template <class T>
struct Codec<std::vector<T>> {
  static bool Read(Val v, std::vector<T>& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() != Kind::Array) return c.TypeFail(v, "array"), false;
    std::vector<T> list;
    v.ForEachElem([&](Val e) {
      list.emplace_back();
      Codec<T>::Read(e, list.back(), c);
    });
    out = std::move(list);
    return true;
  }
  static void Write(Writer& w, const std::vector<T>& v) {
    if (v.empty()) return w.Null();
    WritePresent(w, v);
  }
  static void WritePresent(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const auto& e : v) Codec<T>::Write(w, e);
    w.EndArray();
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
};

// Objects keyed by text; keys come out in ascending byte order. Entries are added to the map.
template <class V>
struct Codec<std::map<std::string, V>> {
  using M = std::map<std::string, V>;
  static bool Read(Val v, M& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() != Kind::Object) return c.TypeFail(v, "object"), false;
    v.ForEachMember([&](Val k, Val e) {
      V val{};
      Codec<V>::Read(e, val, c);
      out.insert_or_assign(k.Str(), std::move(val));
    });
    return true;
  }
  static void Write(Writer& w, const M& v) {
    if (v.empty()) return w.Null();
    WritePresent(w, v);
  }
  static void WritePresent(Writer& w, const M& v) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Codec<V>::Write(w, e);
    }
    w.EndObject();
  }
  static bool IsEmpty(const M& v) { return v.empty(); }
};

// ---- nlohmann values --------------------------------------------------------------------------

template <class J>
J ToNlohmann(Val v) {
  switch (v.kind()) {
    case Kind::Null: return J();
    case Kind::True: return J(true);
    case Kind::False: return J(false);
    case Kind::String: return J(v.Str());
    case Kind::Number: {
      auto r = v.raw();
      int64_t i = 0;
      auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), i);
      if (ec == std::errc() && p == r.data() + r.size()) return J(i);
      uint64_t u = 0;
      auto [p2, ec2] = std::from_chars(r.data(), r.data() + r.size(), u);
      if (ec2 == std::errc() && p2 == r.data() + r.size()) return J(u);
      double d = 0;
      ParseFloating(r, d, false);
      return J(d);
    }
    case Kind::Array: {
      J a = J::array();
      v.ForEachElem([&](Val e) { a.push_back(ToNlohmann<J>(e)); });
      return a;
    }
    case Kind::Object: {
      J o = J::object();
      v.ForEachMember([&](Val k, Val e) { o[k.Str()] = ToNlohmann<J>(e); });
      return o;
    }
  }
  return J();
}

template <class J>
  requires(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>)
bool Codec<J>::Read(Val v, J& out, Ctx&) {
  out = ToNlohmann<J>(v);
  return true;
}

}  // namespace pc::jsonx
