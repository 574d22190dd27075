// The building blocks of schema records: the presence box for embedded records, the field and
// message tables that drive the generic codecs, and the small result types of validators and
// summaries. Generated record code is nothing but plain structs plus these tables.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::protocol {

// An embedded record that may be absent. Reading through an absent box yields the record's unset
// value, so chained reads (`tips.Request->FromUserID`) never fail; writing needs `Mut()`.
template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullptr_t) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  Box& operator=(std::nullptr_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  // The held record, or null when absent.
  const T* get() const { return p_.get(); }
  T* get() { return p_.get(); }
  // The held record, or the shared unset record when absent.
  const T& operator*() const { return p_ ? *p_ : Default(); }
  const T* operator->() const { return p_ ? p_.get() : &Default(); }
  // The held record, made present (unset) first when absent.
  T& Mut() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

  bool operator==(const Box& o) const {
    if (!p_ || !o.p_) return !p_ && !o.p_;
    return *p_ == *o.p_;
  }

  // Built once and never destroyed: safe to read while the process exits, and code that reads
  // through a box does not have to compile the destructor of every record type it reaches.
  static const T& Default() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static const T* unset = ::new (static_cast<void*>(storage)) T();
    return *unset;
  }

 private:
  std::unique_ptr<T> p_;
};

// A value with presence, kept beside a flag rather than in a union (the records hold lists and
// byte strings this way: unset and set-but-empty are different states in the JSON form).
template <class T>
class Maybe {
 public:
  Maybe() = default;
  Maybe(std::nullopt_t) {}
  Maybe(T v) : value_(std::move(v)), has_(true) {}
  Maybe& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  Maybe& operator=(T v) {
    value_ = std::move(v);
    has_ = true;
    return *this;
  }

  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  const T& operator*() const { return value_; }
  T& operator*() { return value_; }
  const T* operator->() const { return &value_; }
  T* operator->() { return &value_; }
  const T& value() const { return value_; }
  T value_or(T other) const { return has_ ? value_ : other; }
  // Present and reset to the given (by default empty) value.
  template <class... A>
  T& emplace(A&&... args) {
    value_ = T(std::forward<A>(args)...);
    has_ = true;
    return value_;
  }
  void reset() {
    value_ = T();
    has_ = false;
  }
  bool operator==(const Maybe& o) const { return has_ == o.has_ && (!has_ || value_ == o.value_); }

 private:
  T value_{};
  bool has_ = false;
};

// Scalar kinds of the schema language that the records use.
enum class Kind : uint8_t { kDouble, kFloat, kInt64, kUInt64, kInt32, kUInt32, kBool, kString, kBytes, kEnum, kMessage };

// Which of the nine wrapper values a record is (kNone for ordinary records).
enum class WrapperKind : uint8_t { kNone, kDouble, kFloat, kInt64, kUInt64, kInt32, kUInt32, kBool, kString, kBytes };

struct FieldInfo;
struct MessageMeta;
struct EnumMeta;
struct FileMeta;

namespace detail {
class RevWriter;
struct DecodeCtx;
class JsonIn;
class JsonOut;
struct TextOut;
enum class DecodeResult : uint8_t { kOk, kMismatch, kError };

// Operations on one member type (string, list of int64, box of a record, ...), shared by every
// field whose member has that C++ type.
struct MemberOps {
  bool (*encode)(const void* member, const FieldInfo& f, RevWriter& w, std::string& err);
  DecodeResult (*decode)(void* member, const FieldInfo& f, uint32_t wire_type, DecodeCtx& ctx);
  bool (*write_json)(const void* member, const FieldInfo& f, JsonOut& out);
  bool (*read_json)(void* member, const FieldInfo& f, JsonIn& in);
  void (*write_text)(const void* member, const FieldInfo& f, TextOut& out);
  bool (*omit_in_json)(const void* member);  // only an empty map is left out
};
}  // namespace detail

// A generated schema record: a plain struct with a static field table.
template <class T>
concept Record = requires {
  { T::Meta() } -> std::same_as<const MessageMeta&>;
};

struct FieldInfo {
  int32_t number;
  std::string_view name;
  Kind kind;
  void* (*member)(void* record);
  const detail::MemberOps* ops;
  const EnumMeta* (*enum_meta)();  // for enum fields, else null

  const void* Member(const void* record) const { return member(const_cast<void*>(record)); }
  void* Member(void* record) const { return member(record); }
};

// A record's table. Generated code builds it as a constant, so the tables cost no start-up work and
// no code per record beyond the data itself.
struct MessageMeta {
  std::string_view full_name;
  std::span<const FieldInfo> fields;      // declaration order
  std::span<const uint16_t> by_number;    // indices into `fields`, ascending field numbers
  std::string* (*unknown)(void* record);
  void* (*create)();
  void (*destroy)(void*);
  const FileMeta* (*file)();
  std::span<const int> path;  // position inside the file (outer, inner for nested records)
  WrapperKind wrapper = WrapperKind::kNone;

  const FieldInfo* FindNumber(int32_t number) const;
  // Exact name first, then the name compared without letter case.
  const FieldInfo* FindJsonKey(std::string_view key) const;
};

struct EnumMeta {
  std::string_view full_name;
  std::vector<std::pair<int32_t, std::string_view>> values;
  std::vector<int> path;
  const FileMeta* (*file)();

  // The value's name, or its number in decimal when it has none.
  std::string Name(int32_t value) const;
  // The number of a name; false when no value has that name.
  bool Value(std::string_view name, int32_t& out) const;
};

struct FileMeta {
  std::string_view path;
  std::string_view package;
  std::string_view raw_descriptor;  // serialised FileDescriptorProto
  std::vector<const FileMeta* (*)()> imports;
  std::vector<const MessageMeta* (*)()> messages;  // every declared record type, nested ones included
  std::vector<const EnumMeta* (*)()> enums;
  // The entry records the schema language makes for map fields (`Outer.FieldEntry`): registered
  // by full name like any record, but not among `messages`, which lists the declared ones.
  std::vector<const MessageMeta* (*)()> map_entries;

  // Gzip of the serialised descriptor, compressed once on first use.
  const std::string& GzipDescriptor() const;
};

// What the `Descriptor` accessor answers: the compressed file descriptor and the record's path.
struct DescriptorRef {
  const std::string& gzip_descriptor;
  std::vector<int> path;
};
DescriptorRef DescriptorOf(const MessageMeta& meta);
DescriptorRef DescriptorOf(const EnumMeta& meta);

// Result of a `Format` summary: the record itself, or the short text that replaces it.
template <class T>
using FormatResult = std::variant<std::reference_wrapper<const T>, std::string>;

// "len is N": the text a summary prints instead of an oversized record.
std::string LenIs(int64_t count);

// What getters answer for an unset byte string or list.
const std::string& EmptyBytes();
template <class T>
const std::vector<T>& EmptyList() {
  // Never destroyed, like Box::Default.
  alignas(std::vector<T>) static unsigned char storage[sizeof(std::vector<T>)];
  static const std::vector<T>* empty = ::new (static_cast<void*>(storage)) std::vector<T>();
  return *empty;
}

// The plain error of a validator: a text and nothing else.
errs::Error CheckError(std::string_view text);

// The record a validator or summary reads: the given one, or the unset value when it is absent.
template <class T>
const T& RecordOrUnset(const T* p) {
  return p ? *p : Box<T>::Default();
}

// Every scalar of the schema language has one member type; these give it for generated code.
namespace detail {
template <class T>
void* NewRecord() {
  return new T();
}
template <class T>
void DeleteRecord(void* p) {
  delete static_cast<T*>(p);
}
template <class T>
std::string* UnknownOf(void* p) {
  return &static_cast<T*>(p)->unknownFields;
}
template <auto MemberPtr, class C>
void* MemberOf(void* p) {
  return &(static_cast<C*>(p)->*MemberPtr);
}
template <class T>
const MessageMeta* MetaPtr() {
  return &T::Meta();
}
}  // namespace detail

}  // namespace pc::protocol
