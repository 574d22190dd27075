// Records: a plain struct declares its JSON keys once, in order, and gets a codec from it.
//
//   struct AvatarRef {
//     std::string objectId, providerId, objectKey;
//     PC_JSONX_FIELDS(AvatarRef, PC_JX(objectId, jsonx::kOpt), PC_JX(providerId), PC_JX(objectKey))
//   };
//
// Writing follows the declaration order; kOpt keys are left out when Codec::IsEmpty holds. Reading
// matches each key of the text exactly first, then without regard to ASCII letter case; unknown
// keys are skipped; a key given twice takes its last value. jsonx::Embed(&Self::member) puts the
// keys of a member record (or std::optional record, made when one of its keys arrives) at the top
// level of this record.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/jsonx/codec.h"

namespace pc::jsonx {

inline constexpr unsigned kOpt = 1u;    // omit when empty (writing only)
inline constexpr unsigned kEmbed = 2u;  // keys of the member record sit at this level
// An empty list or map is written as [] or {} instead of null (writing only): for answers whose
// readers tell an empty list apart from an absent one.
inline constexpr unsigned kKeepEmpty = 4u;

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> F(std::string_view name, M C::*member, unsigned flags = 0) {
  return {name, member, flags};
}
template <class C, class M>
constexpr Field<C, M> Embed(M C::*member) {
  return {{}, member, kEmbed};
}
template <class... Fs>
constexpr auto Fields(Fs... fs) {
  return std::tuple<Fs...>(fs...);
}

template <class T>
concept Record = requires { T::JsonFields(); };

namespace detail {

struct Entry {
  std::string_view name;                     // empty for an embedded record
  bool (*read)(void* obj, Val v, Ctx& c);    // plain field
  void* (*hop)(void* obj);                   // embedded record: the member, made when absent
  const std::vector<Entry>* sub;             // embedded record's entries
};

// Decodes the members of object `v` into `obj` through the entry table.
void ReadMembers(const std::vector<Entry>& table, void* obj, Val v, Ctx& c);

template <class T>
struct RecordTable {
  static constexpr size_t N = std::tuple_size_v<decltype(T::JsonFields())>;

  // Never destroyed: engine threads still decode records while the process exits, and a table
  // first built after the exit handlers were registered would be torn down before they stop.
  static const std::vector<Entry>& Get() {
    static const auto* table = new std::vector<Entry>(Build(std::make_index_sequence<N>{}));
    return *table;
  }

  template <size_t I>
  static bool ReadAt(void* o, Val v, Ctx& c) {
    constexpr auto f = std::get<I>(T::JsonFields());
    auto& m = static_cast<T*>(o)->*(f.member);
    c.field = f.name;
    return Codec<std::remove_cvref_t<decltype(m)>>::Read(v, m, c);
  }

  template <size_t I>
  static void* HopAt(void* o) {
    constexpr auto f = std::get<I>(T::JsonFields());
    auto& m = static_cast<T*>(o)->*(f.member);
    if constexpr (kIsOptional<std::remove_cvref_t<decltype(m)>>) {
      if (!m) m.emplace();
      return &*m;
    } else {
      return &m;
    }
  }

  template <size_t I>
  static void Add(std::vector<Entry>& t) {
    constexpr auto f = std::get<I>(T::JsonFields());
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    if constexpr (f.flags & kEmbed) {
      using Sub = std::conditional_t<kIsOptional<M>, typename OptionalValue<M>::type, M>;
      t.push_back({{}, nullptr, &HopAt<I>, &RecordTable<Sub>::Get()});
    } else {
      t.push_back({f.name, &ReadAt<I>, nullptr, nullptr});
    }
  }

  template <size_t... I>
  static std::vector<Entry> Build(std::index_sequence<I...>) {
    std::vector<Entry> t;
    t.reserve(N);
    (Add<I>(t), ...);
    return t;
  }

  template <class M> struct OptionalValue { using type = M; };
  template <class M> struct OptionalValue<std::optional<M>> { using type = M; };
};

template <class T>
void WriteBody(Writer& w, const T& v);

template <class T, size_t I>
void WriteFieldAt(Writer& w, const T& v) {
  constexpr auto f = std::get<I>(T::JsonFields());
  const auto& m = v.*(f.member);
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (f.flags & kEmbed) {
    if constexpr (kIsOptional<M>) {
      if (m) WriteBody(w, *m);
    } else {
      WriteBody(w, m);
    }
  } else {
    if constexpr ((f.flags & kOpt) != 0) {
      if (Codec<M>::IsEmpty(m)) return;
    }
    w.Key(f.name);
    if constexpr ((f.flags & kKeepEmpty) != 0 && requires { Codec<M>::WritePresent(w, m); }) {
      Codec<M>::WritePresent(w, m);
    } else {
      Codec<M>::Write(w, m);
    }
  }
}

template <class T, size_t... I>
void WriteBodyImpl(Writer& w, const T& v, std::index_sequence<I...>) {
  (WriteFieldAt<T, I>(w, v), ...);
}

template <class T>
void WriteBody(Writer& w, const T& v) {
  WriteBodyImpl(w, v, std::make_index_sequence<RecordTable<T>::N>{});
}

}  // namespace detail

template <Record T>
struct Codec<T> {
  static bool Read(Val v, T& out, Ctx& c) {
    if (v.IsNull()) return true;
    if (v.kind() != Kind::Object) return c.TypeFail(v, "object"), false;
    detail::ReadMembers(detail::RecordTable<T>::Get(), &out, v, c);
    return true;
  }
  static void Write(Writer& w, const T& v) {
    w.BeginObject();
    detail::WriteBody(w, v);
    w.EndObject();
  }
  // A record held by value is never left out; hold it in std::optional to make it omissible.
  static bool IsEmpty(const T&) { return false; }
};

}  // namespace pc::jsonx

// Declares the JSON keys of the enclosing record `Type` in writing order.
#define PC_JSONX_FIELDS(Type, ...)                  \
  static constexpr auto JsonFields() {              \
    using Self = Type;                              \
    return ::pc::jsonx::Fields(__VA_ARGS__);        \
  }
// One field whose JSON key is the member's name; optional flags (jsonx::kOpt).
#define PC_JX(member, ...) ::pc::jsonx::F(#member, &Self::member __VA_OPT__(, ) __VA_ARGS__)
// The keys of a member record at this level.
#define PC_JX_EMBED(member) ::pc::jsonx::Embed(&Self::member)
