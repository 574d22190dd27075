// The two encodings of schema records and their one-line text form.
//   binary: the standard Protocol Buffers wire form, byte for byte as the reference runtime writes
//           it (fields by number, unknown fields kept and written again, UTF-8 checked);
//   JSON:   the field-name form (keys as declared, in declaration order, zero values written,
//           unset lists/bytes/records as null, wrapper values bare, exact 64-bit integers).
// Reading either form replaces the record only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/runtime/record.h"
#include "tools/errs/errs.h"

namespace pc::protocol {

// Bounds of one binary decode of input from outside. `listBytes`: what the decoded lists and map
// entries may take in memory, checked before each element is made, so a small input of many empty
// elements is refused instead of unfolding into gigabytes.
struct DecodeLimits {
  size_t listBytes = SIZE_MAX;
};

// The cause carried by a decode that was refused for its lists (errs::Is tells it apart).
const errs::Error& ErrListBoundExceeded();

// Type-erased forms over a record and its table (used by tools that pick the type at run time).
std::expected<std::string, errs::Error> EncodeBinary(const void* rec, const MessageMeta& meta);
// Merges into `rec`; clear it first for a plain decode.
errs::Error DecodeBinary(std::string_view data, void* rec, const MessageMeta& meta, const DecodeLimits& limits = {});
std::expected<std::string, errs::Error> EncodeJson(const void* rec, const MessageMeta& meta);
errs::Error DecodeJson(std::string_view text, void* rec, const MessageMeta& meta);
std::string TextOf(const void* rec, const MessageMeta& meta);

template <Record T>
std::expected<std::string, errs::Error> Marshal(const T& rec) {
  return EncodeBinary(&rec, T::Meta());
}

template <Record T>
errs::Error Unmarshal(std::string_view data, T& rec, const DecodeLimits& limits = {}) {
  T fresh{};
  if (auto err = DecodeBinary(data, &fresh, T::Meta(), limits)) return err;
  rec = std::move(fresh);
  return nullptr;
}

template <Record T>
std::expected<std::string, errs::Error> MarshalJSON(const T& rec) {
  return EncodeJson(&rec, T::Meta());
}

template <Record T>
errs::Error UnmarshalJSON(std::string_view text, T& rec) {
  T fresh{};
  if (auto err = DecodeJson(text, &fresh, T::Meta())) return err;
  rec = std::move(fresh);
  return nullptr;
}

// Like UnmarshalJSON, but a JSON null or a failure leaves `rec` as it was.
template <Record T>
errs::Error UnmarshalJSONInto(std::string_view text, T& rec) {
  T copy = rec;
  if (auto err = DecodeJson(text, &copy, T::Meta())) return err;
  rec = std::move(copy);
  return nullptr;
}

}  // namespace pc::protocol
