// The self-describing binary encoding of long-connection envelopes: a stream carries the type
// description of a record, then one value of it. Only flat records of signed integers, texts and
// byte lists are written; the reader skips values of any kind a writer may send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::interaction {

enum class FieldKind : int64_t { Int = 2, Text = 6, Bytes = 5 };

struct FieldDesc {
  std::string_view name;
  FieldKind kind;
};

// The schema of one flat record: its name and its fields in order.
struct RecordDesc {
  std::string_view name;
  std::span<const FieldDesc> fields;
};

// Bounds of what a decoder accepts from one stream, far above what any real writer sends (the
// envelopes have seven fields and one description). Without them a frame of a few kilobytes that
// inflates to megabytes of one-byte entries costs hundreds of megabytes and seconds to refuse.
inline constexpr size_t kMaxRecordFields = 256;
inline constexpr size_t kMaxTypeDescriptions = 64;
inline constexpr size_t kMaxNameBytes = 1024;

// One field value: signed integer for Int fields, bytes for Text and Bytes fields.
using FieldValue = std::variant<int64_t, std::string>;

// Appends one complete stream (type description as `type_id`, then the value) to `out`.
// `values` follow `desc.fields`; zero values are left out as the encoding requires.
void EncodeRecordStream(const RecordDesc& desc, int64_t type_id, std::span<const FieldValue> values, std::string& out);

// Reads one stream and matches the value's fields to `desc` by name. Fields the stream lacks stay
// zero; fields `desc` lacks are skipped. Fails when the stream is malformed, ends early, a matched
// field has another kind, or no field name is shared.
std::expected<std::vector<FieldValue>, errs::Error> DecodeRecordStream(const RecordDesc& desc, std::string_view stream);

// Low-level integer forms, exposed for tests.
void AppendUint(std::string& out, uint64_t u);
void AppendInt(std::string& out, int64_t i);

}  // namespace pc::interaction
