/*
 * Turns flat records into a byte stream and back. A stream is a run of length-prefixed messages: a
 * negative leading number marks a type description, a positive one a value of the type described
 * under that number. Encoding writes one description and then one value. Decoding collects
 * descriptions in a map until the first value arrives, pairs that value's fields with the wanted
 * schema by name, and uses the same map to step over fields the schema lacks. A description must
 * therefore come before the value that needs it. Reading goes through Reader, which keeps the
 * first error for the final message.
 */
#include "internal/interaction/self_describing.h"

#include <bit>
#include <limits>
#include <map>

namespace pc::interaction {
namespace {

// Built-in type numbers of the encoding.
constexpr int64_t kBool = 1, kInt = 2, kUint = 3, kFloat = 4, kBytes = 5, kText = 6, kComplex = 7, kInterface = 8;
constexpr int64_t kFirstUserType = 64;
// Decoding enters SkipValue at depth 0, so depths 0 to 32 are accepted and the next level fails. A
// type may refer to itself, so the stream's bytes alone would otherwise decide how deep the
// recursion goes.
constexpr int kMaxDepth = 32;

void AppendBytes(std::string& out, std::string_view b) {
  AppendUint(out, b.size());
  out.append(b);
}

// The length goes in front of the body, so callers build the whole body in its own string first.
void AppendMessage(std::string& out, const std::string& body) {
  AppendUint(out, body.size());
  out.append(body);
}

// What is kept of a type description. The numbers in fields, elem and key are not checked when the
// description is read; an unknown one fails only when SkipValue meets a value of that type.
struct WireType {
  enum Kind { Struct, Slice, Array, Map, Custom } kind = Custom;
  std::string name;
  std::vector<std::pair<std::string, int64_t>> fields;  // Struct
  int64_t elem = 0;                                     // Slice, Array, Map
  int64_t key = 0;                                      // Map
};

// A cursor over bytes it does not own; the viewed stream must outlive it. pos_ never passes the
// end, so size minus pos_ cannot wrap around.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Uint(uint64_t& out) {
    if (pos_ >= s_.size()) return Fail("unexpected end of stream");
    uint8_t b = static_cast<uint8_t>(s_[pos_++]);
    if (b < 0x80) {
      out = b;
      return true;
    }
    // The first byte holds the negated byte count: 0xFE gives 256 - 254 = 2, so FE 01 2C reads as
    // 0x012C, which is 300. Counts above 8 would not fit in 64 bits.
    size_t n = 256 - b;
    if (n > 8) return Fail("integer too long");
    if (s_.size() - pos_ < n) return Fail("unexpected end of stream");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(s_[pos_++]);
    out = v;
    return true;
  }

  bool Int(int64_t& out) {
    uint64_t u;
    if (!Uint(u)) return false;
    // The lowest bit carries the sign and the rest the magnitude, complemented for negatives: 6
    // gives 3, and 129 gives ~64, which is -65.
    out = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return true;
  }

  bool Bytes(std::string_view& out) {
    uint64_t n;
    if (!Uint(n)) return false;
    // Comparing with the bytes left, rather than adding n to pos_, keeps a huge announced length
    // from overflowing.
    if (n > s_.size() - pos_) return Fail("unexpected end of stream");
    // The result is a view into the stream, not a copy; callers that keep it must copy it.
    out = s_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  bool Skip(uint64_t n) {
    if (n > s_.size() - pos_) return Fail("unexpected end of stream");
    pos_ += n;
    return true;
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  bool Fail(std::string why) {
    // The first reason wins, so an outer reader that fails as a consequence cannot hide the cause.
    // Returning false lets callers write return Fail(...).
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

// Reads a record value, calling on_field(field_number) for every field present; on_field must
// consume the field's value.
template <class F>
bool ReadRecord(Reader& r, F&& on_field) {
  // Field numbers are sent as distances from the previous one, starting at -1, and 0 ends the
  // record. Distances 1, 2, 0 visit fields 0 and 2. Numbers thus strictly rise, and no field comes
  // twice within one record.
  int64_t field = -1;
  for (;;) {
    uint64_t delta;
    if (!r.Uint(delta)) return false;
    if (delta == 0) return true;
    if (delta > 1u << 20) return r.Fail("field delta out of range");
    field += static_cast<int64_t>(delta);
    if (!on_field(field)) return false;
  }
}

// Type and field names, bounded by kMaxNameBytes.
bool ReadName(Reader& r, std::string& out) {
  std::string_view name;
  if (!r.Bytes(name)) return false;
  if (name.size() > kMaxNameBytes) return r.Fail("name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  out = std::string(name);
  return true;
}

bool ReadCommon(Reader& r, WireType& t) {
  return ReadRecord(r, [&](int64_t f) {
    if (f == 0) return ReadName(r, t.name);
    if (f == 1) {
      int64_t id;
      // Read to move past it and then dropped: types are filed under the number that opens the
      // message.
      return r.Int(id);
    }
    return r.Fail("bad common type field");
  });
}

bool ReadFieldList(Reader& r, WireType& t) {
  uint64_t n;
  if (!r.Uint(n)) return false;
  // Checked before any entry is stored: a tiny frame can announce millions of one-byte entries.
  if (n > kMaxRecordFields || t.fields.size() + n > kMaxRecordFields) {
    return r.Fail("record description with more than " + std::to_string(kMaxRecordFields) + " fields");
  }
  t.fields.reserve(t.fields.size() + n);
  for (uint64_t i = 0; i < n; ++i) {
    // A part the entry leaves out keeps its default, an empty name or type number 0.
    std::pair<std::string, int64_t> fd;
    bool ok = ReadRecord(r, [&](int64_t f) {
      if (f == 0) return ReadName(r, fd.first);
      if (f == 1) return r.Int(fd.second);
      return r.Fail("bad field description");
    });
    if (!ok) return false;
    t.fields.push_back(std::move(fd));
  }
  return true;
}

bool ReadWireType(Reader& r, WireType& t) {
  bool seen = false;
  bool ok = ReadRecord(r, [&](int64_t f) {
    seen = true;
    switch (f) {
      case 0:  // array
      case 1:  // list
      case 3:  // map
        t.kind = f == 0 ? WireType::Array : f == 1 ? WireType::Slice : WireType::Map;
        return ReadRecord(r, [&](int64_t g) {
          if (g == 0) return ReadCommon(r, t);
          if (f == 3 && g == 1) return r.Int(t.key);
          if ((f == 3 && g == 2) || (f != 3 && g == 1)) return r.Int(t.elem);
          if (f == 0 && g == 2) {
            int64_t len;
            // The fixed length of an array is not kept, because SkipValue takes the element count
            // from the value itself.
            return r.Int(len);
          }
          return r.Fail("bad type description");
        });
      case 2:
        t.kind = WireType::Struct;
        return ReadRecord(r, [&](int64_t g) {
          if (g == 0) return ReadCommon(r, t);
          if (g == 1) return ReadFieldList(r, t);
          return r.Fail("bad record description");
        });
      case 4:
      case 5:
      case 6:
        t.kind = WireType::Custom;
        return ReadRecord(r, [&](int64_t g) { return g == 0 ? ReadCommon(r, t) : r.Fail("bad custom description"); });
      default:
        return r.Fail("bad type description");
    }
  });
  // A description with no field at all would otherwise pass as the default kind, Custom.
  if (ok && !seen) return r.Fail("empty type description");
  return ok;
}

using Types = std::map<int64_t, WireType>;

// Declared ahead because SkipRecordValue and SkipValue call each other for nested records.
bool SkipValue(Reader& r, const Types& types, int64_t id, int depth);

bool SkipRecordValue(Reader& r, const Types& types, const WireType& t, int depth) {
  return ReadRecord(r, [&](int64_t f) {
    if (f < 0 || static_cast<size_t>(f) >= t.fields.size()) return r.Fail("field number out of range");
    return SkipValue(r, types, t.fields[static_cast<size_t>(f)].second, depth + 1);
  });
}

// Moves the reader past one value without storing it. Built-in numbers are handled directly;
// others are looked up in types, and containers recurse with depth + 1.
bool SkipValue(Reader& r, const Types& types, int64_t id, int depth) {
  if (depth > kMaxDepth) return r.Fail("value nested too deeply");
  uint64_t u;
  std::string_view b;
  switch (id) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat:
      return r.Uint(u);
    case kComplex:
      return r.Uint(u) && r.Uint(u);
    case kBytes:
    case kText:
      return r.Bytes(b);
    case kInterface: {
      if (!r.Bytes(b)) return false;
      // An empty type name stands for an interface holding nothing, and no further bytes follow.
      // Otherwise come the type number, a byte count and that many bytes, which are skipped
      // without being interpreted.
      if (b.empty()) return true;
      int64_t concrete;
      return r.Int(concrete) && r.Uint(u) && r.Skip(u);
    }
    default:
      break;
  }
  auto it = types.find(id);
  if (it == types.end()) return r.Fail("unknown type number");
  const WireType& t = it->second;
  switch (t.kind) {
    case WireType::Struct:
      return SkipRecordValue(r, types, t, depth);
    case WireType::Slice:
    case WireType::Array:
    case WireType::Map: {
      if (!r.Uint(u)) return false;
      // The count needs no bound of its own: every element takes at least one byte, so an
      // exaggerated count fails when the message runs out. Map entries are a key followed by its
      // element.
      for (uint64_t i = 0; i < u; ++i) {
        if (t.kind == WireType::Map && !SkipValue(r, types, t.key, depth + 1)) return false;
        if (!SkipValue(r, types, t.elem, depth + 1)) return false;
      }
      return true;
    }
    case WireType::Custom:
      return r.Uint(u) && r.Skip(u);
  }
  return r.Fail("unknown type kind");
}

}  // namespace

void AppendUint(std::string& out, uint64_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
    return;
  }
  // Counts the bytes left after dropping leading zero bytes. For 300 there are 55 leading zero
  // bits, so n = 8 - 6 = 2 and the output is FE 01 2C, highest byte first.
  int n = 8 - std::countl_zero(u) / 8;
  out.push_back(static_cast<char>(256 - n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void AppendInt(std::string& out, int64_t i) {
  // Moves the sign to the lowest bit so small negatives stay short: 3 becomes 6, -1 becomes 1.
  // Complementing instead of negating also covers the most negative number.
  uint64_t u = i < 0 ? ((~static_cast<uint64_t>(i)) << 1) | 1 : static_cast<uint64_t>(i) << 1;
  AppendUint(out, u);
}

// Each value must hold the variant alternative its field's kind calls for, as std::get throws
// otherwise. Missing trailing values are left out like zeros, and surplus ones are ignored.
// DecodeRecordStream accepts the result only if type_id is at least 64.
void EncodeRecordStream(const RecordDesc& desc, int64_t type_id, std::span<const FieldValue> values, std::string& out) {
  // Type description: a record description with its common part and field list.
  std::string body;
  // The negative number marks a description. In the lines below, a 1 before a part is the distance
  // to the next field and a 0 closes the record opened last.
  AppendInt(body, -type_id);
  AppendUint(body, 3);  // record description (field 2)
  AppendUint(body, 1);  // common part
  AppendUint(body, 1);
  AppendBytes(body, desc.name);
  AppendUint(body, 1);
  AppendInt(body, type_id);
  AppendUint(body, 0);
  AppendUint(body, 1);  // field list
  AppendUint(body, desc.fields.size());
  for (const FieldDesc& f : desc.fields) {
    AppendUint(body, 1);
    AppendBytes(body, f.name);
    AppendUint(body, 1);
    AppendInt(body, static_cast<int64_t>(f.kind));
    AppendUint(body, 0);
  }
  AppendUint(body, 0);  // end of record description
  AppendUint(body, 0);  // end of type description
  AppendMessage(out, body);

  body.clear();
  AppendInt(body, type_id);
  int64_t last = -1;
  for (size_t i = 0; i < desc.fields.size() && i < values.size(); ++i) {
    const FieldValue& v = values[i];
    bool zero = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) == 0 : std::get<std::string>(v).empty();
    if (zero) continue;
    // The distance counts from the last field written, not the last one looked at: for 5, an empty
    // text and "ab", the distances are 1 and 2.
    AppendUint(body, static_cast<uint64_t>(static_cast<int64_t>(i) - last));
    last = static_cast<int64_t>(i);
    if (desc.fields[i].kind == FieldKind::Int) AppendInt(body, std::get<int64_t>(v));
    else AppendBytes(body, std::get<std::string>(v));
  }
  AppendUint(body, 0);
  AppendMessage(out, body);
}

std::expected<std::vector<FieldValue>, errs::Error> DecodeRecordStream(const RecordDesc& desc, std::string_view stream) {
  auto fail = [](const std::string& why) { return std::unexpected(errs::NewWrapped("decode stream: " + why)); };
  std::vector<FieldValue> values;
  values.reserve(desc.fields.size());
  // Defaults are set up by kind first, since a zero field is absent from the stream and nothing
  // would fill it later.
  for (const FieldDesc& f : desc.fields) {
    if (f.kind == FieldKind::Int) values.emplace_back(int64_t{0});
    else values.emplace_back(std::string());
  }

  Types types;
  size_t descriptions = 0;
  Reader outer(stream);
  while (!outer.AtEnd()) {
    std::string_view body;
    if (!outer.Bytes(body)) return fail(outer.error());
    Reader r(body);
    int64_t id;
    if (!r.Int(id)) return fail(r.error());
    if (id < 0) {
      // The most negative number has no positive counterpart.
      if (id < -std::numeric_limits<int64_t>::max()) return fail("type number out of range");
      if (-id < kFirstUserType) return fail("type number reserved");
      // Counts descriptions read, not map entries, so repeating one type number uses up the limit
      // too.
      if (++descriptions > kMaxTypeDescriptions) {
        return fail("more than " + std::to_string(kMaxTypeDescriptions) + " type descriptions");
      }
      WireType t;
      if (!ReadWireType(r, t)) return fail(r.error());
      // A later description of the same number replaces the earlier one.
      types[-id] = std::move(t);
      continue;
    }
    auto it = types.find(id);
    if (it == types.end() || it->second.kind != WireType::Struct) return fail("value of an undescribed record");
    const WireType& t = it->second;

    // Map the stream's field numbers to ours by name.
    std::vector<int> ours(t.fields.size(), -1);
    bool shared = false;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      for (size_t j = 0; j < desc.fields.size(); ++j) {
        if (t.fields[i].first == desc.fields[j].name) {
          // FieldKind values equal the type numbers on the wire, so they compare directly. Text
          // and Bytes differ here even though both are read the same way.
          if (t.fields[i].second != static_cast<int64_t>(desc.fields[j].kind)) {
            return fail("field " + t.fields[i].first + " has another kind");
          }
          ours[i] = static_cast<int>(j);
          shared = true;
        }
      }
    }
    // Without this, an unrelated record would decode as a plausible result made up of zeros.
    if (!shared) return fail("record shares no field");

    bool ok = ReadRecord(r, [&](int64_t f) {
      if (f < 0 || static_cast<size_t>(f) >= t.fields.size()) return r.Fail("field number out of range");
      int j = ours[static_cast<size_t>(f)];
      if (j < 0) return SkipValue(r, types, t.fields[static_cast<size_t>(f)].second, 0);
      if (desc.fields[static_cast<size_t>(j)].kind == FieldKind::Int) {
        int64_t v;
        if (!r.Int(v)) return false;
        values[static_cast<size_t>(j)] = v;
        return true;
      }
      std::string_view b;
      if (!r.Bytes(b)) return false;
      // Copied, so the returned values do not depend on the stream's memory.
      values[static_cast<size_t>(j)] = std::string(b);
      return true;
    });
    if (!ok) return fail(r.error());
    return values;  // anything after the value is ignored
  }
  // Reached by an empty stream or one with descriptions alone.
  return fail("stream holds no value");
}

}  // namespace pc::interaction
