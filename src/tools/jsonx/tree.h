// A value's JSON as a sorted nlohmann tree, built from the value itself: the tree that decoding
// jsonx::Write(v) would give, without writing and reading the text.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/jsonx/codec.h"
#include "tools/jsonx/record.h"
#include "tools/jsonx/utf8.h"

namespace pc::jsonx {

template <class T>
nlohmann::json ToTree(const T& v);

namespace detail {

template <class T> struct IsVectorT : std::false_type {};
template <class T> struct IsVectorT<std::vector<T>> : std::true_type {};
template <class T> struct IsStringMapT : std::false_type {};
template <class V> struct IsStringMapT<std::map<std::string, V>> : std::true_type {};
template <class T> struct IsBoxT : std::false_type {};
template <class T> struct IsBoxT<Box<T>> : std::true_type {};

// What Codec<T>::WritePresent writes: a list or map written even when empty.
template <class T>
nlohmann::json PresentTree(const T& v) {
  if constexpr (IsVectorT<T>::value) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(ToTree(e));
    return a;
  } else {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v) o[utf8::Repaired(k)] = ToTree(e);
    return o;
  }
}

template <class T>
void AddMembers(nlohmann::json& obj, const T& v);

template <class T, size_t I>
void AddMemberAt(nlohmann::json& obj, const T& v) {
  constexpr auto f = std::get<I>(T::JsonFields());
  const auto& m = v.*(f.member);
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (f.flags & kEmbed) {
    if constexpr (kIsOptional<M>) {
      if (m) AddMembers(obj, *m);
    } else {
      AddMembers(obj, m);
    }
  } else {
    if constexpr ((f.flags & kOpt) != 0) {
      if (Codec<M>::IsEmpty(m)) return;
    }
    // A key given twice keeps its last value, as a reader of the text keeps it.
    if constexpr ((f.flags & kKeepEmpty) != 0 && (IsVectorT<M>::value || IsStringMapT<M>::value)) {
      obj[std::string(f.name)] = PresentTree(m);
    } else {
      obj[std::string(f.name)] = ToTree(m);
    }
  }
}

template <class T, size_t... I>
void AddMembersImpl(nlohmann::json& obj, const T& v, std::index_sequence<I...>) {
  (AddMemberAt<T, I>(obj, v), ...);
}

template <class T>
void AddMembers(nlohmann::json& obj, const T& v) {
  AddMembersImpl(obj, v, std::make_index_sequence<RecordTable<T>::N>{});
}

}  // namespace detail

// Objects come out keyed in ascending byte order, strings with invalid UTF-8 bytes as U+FFFD,
// non-negative integers unsigned and values without a JSON form as null, as the decoded text has
// them. Types with a hand-written codec (and 32-bit floats, whose text is their own shortest form)
// are written and decoded.
template <class T>
nlohmann::json ToTree(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return utf8::Repaired(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return static_cast<int64_t>(v);
    }
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(v)) return nullptr;
    return v;
  } else if constexpr (kIsOptional<T> || detail::IsBoxT<T>::value) {
    if (!v) return nullptr;
    using V = std::remove_cvref_t<decltype(*v)>;
    if constexpr (kIsOptional<T> && (detail::IsVectorT<V>::value || detail::IsStringMapT<V>::value)) {
      return detail::PresentTree(*v);
    } else {
      return ToTree(*v);
    }
  } else if constexpr (detail::IsVectorT<T>::value || detail::IsStringMapT<T>::value) {
    if (v.empty()) return nullptr;
    return detail::PresentTree(v);
  } else if constexpr (Record<T>) {
    nlohmann::json obj = nlohmann::json::object();
    detail::AddMembers(obj, v);
    return obj;
  } else {
    Writer w;
    Codec<T>::Write(w, v);
    return nlohmann::json::parse(w.Take());
  }
}

}  // namespace pc::jsonx
