// How request and response records travel in the messaging API's JSON bodies: schema records in
// their field-name form (every field written, wrapper values bare), the engine's own records by
// their declared keys, any JSON as it is.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "protocol/runtime/codec.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::network {

// A response with no fields: any JSON value is accepted and dropped.
struct Empty {
  bool operator==(const Empty&) const = default;
};

// Declared without a body, so a type that matches none of the specializations below has no codec
// and fails the Body concept instead of silently getting a default encoding.
template <class T>
struct BodyCodec;

template <protocol::Record T>
struct BodyCodec<T> {
  static std::expected<std::string, errs::Error> Encode(const T& v) { return protocol::MarshalJSON(v); }
  static errs::Error Decode(std::string_view text, T& out) { return protocol::UnmarshalJSON(text, out); }
  static std::string Name() { return std::string(T::Meta().full_name); }
};

template <jsonx::Record T>
struct BodyCodec<T> {
  static std::expected<std::string, errs::Error> Encode(const T& v) { return jsonx::Write(v); }
  static errs::Error Decode(std::string_view text, T& out) {
    jsonx::Doc doc;
    if (auto err = doc.Parse(text)) return err;
    // Valid JSON is not enough for a record: a body of [1] or null gets past the parse above and
    // is turned away here.
    if (doc.root().kind() != jsonx::Kind::Object) return errs::New("json: cannot decode a non-object into a record");
    // Reading into a fresh record means a failed read leaves out as it was, and after a good one
    // no old value of out survives.
    T fresh{};
    if (auto err = jsonx::Read(text, fresh)) return err;
    out = std::move(fresh);
    return nullptr;
  }
  static std::string Name() {
    int status = 0;
    // The demangler returns a buffer from malloc, so the pointer releases it with free rather than
    // delete. When demangling fails, the raw type name serves instead.
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                                  &std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(typeid(T).name());
  }
};

template <class J>
  requires(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>)
struct BodyCodec<J> {
  static std::expected<std::string, errs::Error> Encode(const J& v) {
    try {
      // With its default settings dump throws on a string that is not valid UTF-8, so the
      // exception is turned into an error value here.
      return v.dump();
    } catch (const std::exception& e) {
      return std::unexpected(errs::New(e.what()));
    }
  }
  static errs::Error Decode(std::string_view text, J& out) {
    // A parse failure comes back as a discarded value, which has to be tested before the move so
    // that out keeps its content.
    J parsed = jsonx::ParseTree<J>(text);
    if (parsed.is_discarded()) return errs::New("json: invalid JSON");
    out = std::move(parsed);
    return nullptr;
  }
  static std::string Name() { return "json"; }
};

template <>
struct BodyCodec<Empty> {
  static std::expected<std::string, errs::Error> Encode(const Empty&) { return std::string("{}"); }
  static errs::Error Decode(std::string_view text, Empty&) {
    // The text is still checked although nothing is kept from it: 7 or [1,2] passes, a cut {"a":
    // does not.
    return jsonx::Valid(text) ? nullptr : errs::New("json: invalid JSON");
  }
  static std::string Name() { return "network.Empty"; }
};

// The return types must match exactly, so a new specialization whose Encode or Decode returns
// something merely convertible is not a Body.
template <class T>
concept Body = requires(const T& c, T& m, std::string_view s) {
  { BodyCodec<T>::Encode(c) } -> std::same_as<std::expected<std::string, errs::Error>>;
  { BodyCodec<T>::Decode(s, m) } -> std::same_as<errs::Error>;
  { BodyCodec<T>::Name() } -> std::same_as<std::string>;
};

}  // namespace pc::network
