// Operations per member type, instantiated once per C++ member type (not per field), and the
// MakeField helper that generated field tables use. The record-level walks live in codec_*.cpp.
#pragma once

#include <bit>
#include <cfloat>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/runtime/json_io.h"
#include "protocol/runtime/record.h"
#include "protocol/runtime/wire_io.h"

namespace pc::protocol {

namespace detail {

// Collects the text of a record and those nested in it. They share one string, so Key can decide
// on spacing from its last character.
struct TextOut {
  std::string s;
  void Key(std::string_view name) {
    // No space at the very start or just after an opening brace, so nested fields read as a:{b:1
    // c:2}.
    if (!s.empty() && s.back() != '{') s.push_back(' ');
    s.append(name);
    s.push_back(':');
  }
  void Quoted(std::string_view v);
};

// Record-level walks (codec_binary.cpp, codec_json.cpp, codec_text.cpp).
bool EncodeRecord(const void* rec, const MessageMeta& m, RevWriter& w, std::string& err);
bool DecodeRecord(void* rec, const MessageMeta& m, DecodeCtx& ctx);
// A length-prefixed embedded record, merged into `rec`.
bool DecodeEmbedded(void* rec, const MessageMeta& m, DecodeCtx& ctx);
bool WriteRecordJson(const void* rec, const MessageMeta& m, JsonOut& out);
// Reads one non-null JSON value into `rec`: an object, or the bare value of a wrapper.
bool ReadRecordJson(void* rec, const MessageMeta& m, JsonIn& in);
// Unlike the binary and JSON walks this one reports no failure, so text writers never return a
// status.
void WriteRecordText(const void* rec, const MessageMeta& m, TextOut& out);
// Readers return its result directly as their own failure.
bool JsonFieldError(JsonIn& in, const FieldInfo& f);

// Matches these exact types only. A member of another arithmetic type, such as int16_t, finds no
// Ops specialization and fails to compile.
template <class S>
concept Scalar = std::same_as<S, double> || std::same_as<S, float> || std::same_as<S, int64_t> ||
                 std::same_as<S, uint64_t> || std::same_as<S, int32_t> || std::same_as<S, uint32_t> ||
                 std::same_as<S, bool> || std::same_as<S, std::string>;

// Integers and bool share the varint wire type. The decoders compare against this value before
// they read anything.
template <Scalar S>
constexpr uint32_t WireOf() {
  if constexpr (std::same_as<S, double>) return kWireFixed64;
  else if constexpr (std::same_as<S, float>) return kWireFixed32;
  else if constexpr (std::same_as<S, std::string>) return kWireLen;
  else return kWireVarint;
}

template <Scalar S>
bool IsZero(const S& v) {
  // Compares bits, not values: -0.0 equals 0.0 but has its sign bit set, so it counts as non-zero
  // and is still written.
  if constexpr (std::same_as<S, double>) return std::bit_cast<uint64_t>(v) == 0;
  else if constexpr (std::same_as<S, float>) return std::bit_cast<uint32_t>(v) == 0;
  else if constexpr (std::same_as<S, std::string>) return v.empty();
  else return !v;
}

// The writer is filled from the end of the message towards its start, so parts are written in
// reverse: a string's bytes first, then the length that will stand before them. The caller adds
// the tag last. Only a string field with invalid UTF-8 can fail; bytes fields take any content.
template <Scalar S>
bool EncodeElem(const S& v, Kind k, RevWriter& w, std::string& err) {
  if constexpr (std::same_as<S, std::string>) {
    if (k == Kind::kString && !ValidUtf8(v)) {
      err = kInvalidUtf8;
      return false;
    }
    w.Bytes(v.data(), v.size());
    w.Varint(v.size());
  } else if constexpr (std::same_as<S, double>) {
    w.Fixed64(std::bit_cast<uint64_t>(v));
  } else if constexpr (std::same_as<S, float>) {
    w.Fixed32(std::bit_cast<uint32_t>(v));
  } else if constexpr (std::same_as<S, bool>) {
    w.Varint(v ? 1 : 0);
  } else if constexpr (std::same_as<S, int32_t>) {
    // Sign-extends to 64 bits first, so a negative int32 has the same encoding as the equal int64:
    // -1 takes ten bytes.
    w.Varint(static_cast<uint64_t>(static_cast<int64_t>(v)));
  } else {
    w.Varint(static_cast<uint64_t>(v));
  }
  return true;
}

template <Scalar S>
bool DecodeElem(S& v, Kind k, DecodeCtx& c) {
  if constexpr (std::same_as<S, std::string>) {
    std::string_view b;
    if (!c.Length(b)) return false;
    // Tested on the view before the copy, so a refused string leaves the member as it was.
    if (k == Kind::kString && !ValidUtf8(b)) return c.Fail(kInvalidUtf8);
    v.assign(b);
  } else if constexpr (std::same_as<S, double>) {
    uint64_t u;
    if (!c.Fixed64(u)) return false;
    v = std::bit_cast<double>(u);
  } else if constexpr (std::same_as<S, float>) {
    uint32_t u;
    if (!c.Fixed32(u)) return false;
    v = std::bit_cast<float>(u);
  } else {
    uint64_t u;
    if (!c.Varint(u)) return false;
    // Any non-zero varint is true. The integer cast keeps the low bits, which turns a
    // sign-extended -1 back into -1 for int32.
    if constexpr (std::same_as<S, bool>) v = u != 0;
    else v = static_cast<S>(u);
  }
  return true;
}

template <Scalar S>
bool WriteJsonElem(const S& v, const FieldInfo& f, JsonOut& o) {
  if constexpr (std::same_as<S, std::string>) {
    // Text and byte strings share std::string as their C++ type, so only the field's kind tells
    // them apart.
    if (f.kind == Kind::kBytes) o.Base64(v);
    else return o.String(v);
  } else if constexpr (std::same_as<S, double>) {
    return o.Double(v);
  } else if constexpr (std::same_as<S, float>) {
    return o.Float(v);
  } else if constexpr (std::same_as<S, bool>) {
    // Must come before the signedness test, since bool isn't signed and would otherwise be written
    // as 1 or 0.
    o.Raw(v ? "true" : "false");
  } else if constexpr (std::is_signed_v<S>) {
    o.Int(v);
  } else {
    o.UInt(v);
  }
  return true;
}

// Checks the token kind first, so a mismatch is reported against the field. Nothing is converted
// across kinds: a quoted "5" is refused for a number. A null has to be handled by the caller, as
// it's a mismatch here.
template <Scalar S>
bool ReadJsonElem(S& v, const FieldInfo& f, JsonIn& in) {
  JsonTok t = in.Peek();
  if constexpr (std::same_as<S, std::string>) {
    if (t != JsonTok::kString) return JsonFieldError(in, f);
    if (f.kind != Kind::kBytes) return in.ReadString(v);
    std::string text;
    if (!in.ReadString(text)) return false;
    if (!Base64Decode(text, v)) return in.Fail("illegal base64 data in field " + std::string(f.name));
    return true;
  } else if constexpr (std::same_as<S, bool>) {
    if (t != JsonTok::kTrue && t != JsonTok::kFalse) return JsonFieldError(in, f);
    return in.ReadBool(v);
  } else {
    if (t != JsonTok::kNumber) return JsonFieldError(in, f);
    std::string_view raw;
    if (!in.ReadNumber(raw)) return false;
    if constexpr (std::is_floating_point_v<S>) {
      double d;
      if (!ParseDouble(raw, d)) return JsonFieldError(in, f);
      if constexpr (std::same_as<S, float>) {
        // Checked while the value is still a double, because converting one outside the float
        // range is undefined behaviour.
        if (d > FLT_MAX || d < -FLT_MAX) return JsonFieldError(in, f);
      }
      v = static_cast<S>(d);
    } else if constexpr (std::is_signed_v<S>) {
      int64_t x;
      // The limits come from the member type: 2147483648 is refused for int32 and accepted for
      // int64.
      if (!ParseInt(raw, std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), x)) return JsonFieldError(in, f);
      v = static_cast<S>(x);
    } else {
      uint64_t x;
      if (!ParseUInt(raw, std::numeric_limits<S>::max(), x)) return JsonFieldError(in, f);
      v = static_cast<S>(x);
    }
    return true;
  }
}

void WriteTextDouble(double v, TextOut& o);
void WriteTextEnum(int32_t v, const FieldInfo& f, TextOut& o);

template <Scalar S>
void WriteTextElem(const S& v, const FieldInfo& f, TextOut& o) {
  if constexpr (std::same_as<S, std::string>) {
    o.Quoted(v);
  } else if constexpr (std::is_floating_point_v<S>) {
    WriteTextDouble(v, o);
  } else if constexpr (std::same_as<S, bool>) {
    o.s.append(v ? "true" : "false");
  } else if constexpr (std::same_as<S, int32_t>) {
    // Enums are stored as int32, so the kind decides between a name and a number.
    if (f.kind == Kind::kEnum) WriteTextEnum(v, f, o);
    else o.s.append(std::to_string(v));
  } else {
    o.s.append(std::to_string(v));
  }
}

// Left undefined on purpose of selection: the specializations below cover the allowed member
// types, and any other type fails to compile. Each one works on untyped member pointers and
// gathers its functions in kOps, so that code walking a field table needs no knowledge of the C++
// types.
template <class M>
struct Ops;

// Implicit-presence scalar: written when not zero.
template <Scalar S>
struct Ops<S> {
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const S& v = *static_cast<const S*>(m);
    // Zero and unset are the same for this member type, so nothing is written and a reader keeps
    // its default.
    if (IsZero(v)) return true;
    if (!EncodeElem(v, f.kind, w, err)) return false;
    // Written after the value so that it ends up in front of it. Field 1 with the string hi
    // becomes 0A 02 68 69.
    w.Tag(f.number, WireOf<S>());
    return true;
  }
  static DecodeResult Decode(void* m, const FieldInfo& f, uint32_t wt, DecodeCtx& c) {
    // A mismatch is returned before any byte is consumed, so the cursor still stands at the value
    // and the caller can deal with it.
    if (wt != WireOf<S>()) return DecodeResult::kMismatch;
    return DecodeElem(*static_cast<S*>(m), f.kind, c) ? DecodeResult::kOk : DecodeResult::kError;
  }
  static bool WriteJson(const void* m, const FieldInfo& f, JsonOut& o) {
    return WriteJsonElem(*static_cast<const S*>(m), f, o);
  }
  static bool ReadJson(void* m, const FieldInfo& f, JsonIn& in) {
    if (in.Peek() == JsonTok::kNull) return in.ReadNull();  // leaves the member as it was
    return ReadJsonElem(*static_cast<S*>(m), f, in);
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const S& v = *static_cast<const S*>(m);
    if (IsZero(v)) return;
    o.Key(f.name);
    WriteTextElem(v, f, o);
  }
  // Fills the last slot of the table. Only maps put a real emptiness test there.
  static bool Never(const void*) { return false; }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Never};
};

// A byte string with presence (kind bytes), or a scalar declared `optional`.
template <Scalar S>
struct Ops<Maybe<S>> {
  using M = Maybe<S>;
  static bool IsBytes(const FieldInfo& f) { return f.kind == Kind::kBytes; }
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const M& v = *static_cast<const M*>(m);
    // A present zero is written, which is how an optional number tells 0 from unset. Bytes are the
    // exception: an empty value is treated as unset. An optional string has another kind, so it's
    // written even when empty.
    if (!v || (IsBytes(f) && IsZero(*v))) return true;
    if (!EncodeElem(*v, f.kind, w, err)) return false;
    w.Tag(f.number, WireOf<S>());
    return true;
  }
  static DecodeResult Decode(void* m, const FieldInfo& f, uint32_t wt, DecodeCtx& c) {
    if (wt != WireOf<S>()) return DecodeResult::kMismatch;
    M& v = *static_cast<M*>(m);
    // Decoded into a local first, so a failure leaves the member as it was.
    S x{};
    if (!DecodeElem(x, f.kind, c)) return DecodeResult::kError;
    if (IsBytes(f) && IsZero(x)) v.reset();  // a zero-length byte string decodes unset
    else v = std::move(x);
    return DecodeResult::kOk;
  }
  static bool WriteJson(const void* m, const FieldInfo& f, JsonOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return o.Raw("null"), true;
    return WriteJsonElem(*v, f, o);
  }
  static bool ReadJson(void* m, const FieldInfo& f, JsonIn& in) {
    M& v = *static_cast<M*>(m);
    if (in.Peek() == JsonTok::kNull) {
      // Null clears an optional member, whereas a plain scalar keeps its value on null.
      v.reset();
      return in.ReadNull();
    }
    S x{};
    if (!ReadJsonElem(x, f, in)) return false;
    v = std::move(x);
    return true;
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v || (IsBytes(f) && IsZero(*v))) return;
    o.Key(f.name);
    WriteTextElem(*v, f, o);
  }
  static bool Never(const void*) { return false; }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Never};
};

// A list of scalars with presence; numeric lists are packed.
template <Scalar S>
struct Ops<Maybe<std::vector<S>>> {
  using M = Maybe<std::vector<S>>;
  static constexpr bool kPacked = !std::same_as<S, std::string>;
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const M& v = *static_cast<const M*>(m);
    // The binary form can't tell an empty list from an unset one: both write nothing. JSON can,
    // with [] and null.
    if (!v || v->empty()) return true;
    if constexpr (kPacked) {
      size_t mark = w.size();
      // Elements go in last to first so that they read in order. The results can be ignored
      // because only strings can fail to encode, and those are never packed.
      for (auto it = v->rbegin(); it != v->rend(); ++it) EncodeElem<S>(*it, f.kind, w, err);
      // The growth since mark is the length of the block. For field 4 holding 1 and 300, the
      // elements are 01 AC 02, and the whole field is 22 03 01 AC 02.
      w.Varint(w.size() - mark);
      w.Tag(f.number, kWireLen);
    } else {
      for (auto it = v->rbegin(); it != v->rend(); ++it) {
        if (!EncodeElem<S>(*it, f.kind, w, err)) return false;
        w.Tag(f.number, kWireLen);
      }
    }
    return true;
  }
  static DecodeResult Decode(void* m, const FieldInfo& f, uint32_t wt, DecodeCtx& c) {
    M& v = *static_cast<M*>(m);
    if constexpr (kPacked) {
      // Numeric lists are accepted both as a packed block and, further down, as one tagged value
      // per element. Both forms append, so a list split over several occurrences is joined.
      if (wt == kWireLen) {
        std::string_view b;
        if (!c.Length(b)) return DecodeResult::kError;
        // A context limited to the block keeps an element from reading past its end. It carries
        // c.budget on, and its depth can start at 0 because scalars don't nest.
        DecodeCtx sub{reinterpret_cast<const uint8_t*>(b.data()), reinterpret_cast<const uint8_t*>(b.data() + b.size()),
                      0, c.budget};
        while (sub.p < sub.end) {
          S x{};
          // Charged by size in memory, not on the wire: a double counts the same as its eight
          // bytes, but a one-byte varint for an int64 also counts as eight.
          if (!sub.Charge(sizeof(S)) || !DecodeElem(x, f.kind, sub)) {
            // The error was set on the sub-context, so it's copied to the one the caller looks at.
            c.Fail(sub.err);
            return DecodeResult::kError;
          }
          // Created only once an element has been decoded, so an empty packed block leaves an
          // unset list unset.
          if (!v) v.emplace();
          v->push_back(x);
        }
        return DecodeResult::kOk;
      }
    }
    if (wt != WireOf<S>()) return DecodeResult::kMismatch;
    if (!c.Charge(sizeof(S))) return DecodeResult::kError;
    S x{};
    if (!DecodeElem(x, f.kind, c)) return DecodeResult::kError;
    if (!v) v.emplace();
    v->push_back(std::move(x));
    return DecodeResult::kOk;
  }
  static bool WriteJson(const void* m, const FieldInfo& f, JsonOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return o.Raw("null"), true;
    o.Char('[');
    for (size_t i = 0; i < v->size(); ++i) {
      if (i) o.Char(',');
      if (!WriteJsonElem<S>((*v)[i], f, o)) return false;
    }
    o.Char(']');
    return true;
  }
  static bool ReadJson(void* m, const FieldInfo& f, JsonIn& in) {
    M& v = *static_cast<M*>(m);
    JsonTok t = in.Peek();
    if (t == JsonTok::kNull) {
      v.reset();
      return in.ReadNull();
    }
    if (t != JsonTok::kArray) return JsonFieldError(in, f);
    if (!in.Enter() || !in.BeginArray()) return false;
    // Starts a fresh list, so JSON replaces earlier contents where the binary form appends to
    // them.
    v.emplace();
    bool first = true;
    int r;
    while ((r = in.ArrayNext(first)) == 1) {
      S x{};
      // A null element isn't dropped: it's stored as a default value, so later elements keep their
      // positions.
      if (in.Peek() == JsonTok::kNull) {
        if (!in.ReadNull()) return false;
      } else if (!ReadJsonElem(x, f, in)) {
        return false;
      }
      v->push_back(std::move(x));
    }
    in.Leave();
    return r == 0;
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return;
    for (const S& x : *v) {
      o.Key(f.name);
      WriteTextElem(x, f, o);
    }
  }
  static bool Never(const void*) { return false; }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Never};
};

// Writes the record first, since its length is known only afterwards, then puts length and tag in
// front. An empty record still gives a tag and a zero length. The flag is only ever cleared here,
// so callers must start it as true.
inline void EncodeEmbedded(const void* rec, const MessageMeta& meta, int32_t number, RevWriter& w, bool& ok,
                           std::string& err) {
  size_t mark = w.size();
  if (!EncodeRecord(rec, meta, w, err)) {
    ok = false;
    return;
  }
  w.Varint(w.size() - mark);
  w.Tag(number, kWireLen);
}

// Counts one more nesting level. After success the caller must lower depth again when it's done
// with the record.
inline bool EnterRecord(DecodeCtx& c) {
  if (++c.depth > kMaxRecordDepth) return c.Fail("records nested too deeply");
  return true;
}

// A list of records with presence.
template <Record T>
struct Ops<Maybe<std::vector<T>>> {
  using M = Maybe<std::vector<T>>;
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return true;
    bool ok = true;
    // Runs last to first to suit the backward writer, and stops at the first record that fails.
    for (auto it = v->rbegin(); ok && it != v->rend(); ++it) EncodeEmbedded(&*it, T::Meta(), f.number, w, ok, err);
    return ok;
  }
  static DecodeResult Decode(void* m, const FieldInfo&, uint32_t wt, DecodeCtx& c) {
    if (wt != kWireLen) return DecodeResult::kMismatch;
    // Charged before the list grows, so even an empty record, which takes hardly any input, counts
    // with its full size in memory.
    if (!c.Charge(sizeof(T))) return DecodeResult::kError;
    M& v = *static_cast<M*>(m);
    if (!v) v.emplace();
    // Each occurrence adds a new element and decodes in place. If decoding fails, the partly
    // filled element stays in the list.
    v->emplace_back();
    return DecodeEmbedded(&v->back(), T::Meta(), c) ? DecodeResult::kOk : DecodeResult::kError;
  }
  static bool WriteJson(const void* m, const FieldInfo&, JsonOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return o.Raw("null"), true;
    o.Char('[');
    for (size_t i = 0; i < v->size(); ++i) {
      if (i) o.Char(',');
      if (!WriteRecordJson(&(*v)[i], T::Meta(), o)) return false;
    }
    o.Char(']');
    return true;
  }
  static bool ReadJson(void* m, const FieldInfo& f, JsonIn& in) {
    M& v = *static_cast<M*>(m);
    JsonTok t = in.Peek();
    if (t == JsonTok::kNull) {
      v.reset();
      return in.ReadNull();
    }
    if (t != JsonTok::kArray) return JsonFieldError(in, f);
    if (!in.Enter() || !in.BeginArray()) return false;
    v.emplace();
    bool first = true;
    int r;
    while ((r = in.ArrayNext(first)) == 1) {
      // Added before the null check, so a null element is kept as a default record.
      v->emplace_back();
      if (in.Peek() == JsonTok::kNull) {
        if (!in.ReadNull()) return false;
      } else if (!ReadRecordJson(&v->back(), T::Meta(), in)) {
        return false;
      }
    }
    in.Leave();
    return r == 0;
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return;
    for (const T& x : *v) {
      o.Key(f.name);
      o.s.push_back('{');
      WriteRecordText(&x, T::Meta(), o);
      o.s.push_back('}');
    }
  }
  static bool Never(const void*) { return false; }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Never};
};

// An embedded record with presence: written whenever present, even when empty.
template <Record T>
struct Ops<Box<T>> {
  using M = Box<T>;
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return true;
    bool ok = true;
    EncodeEmbedded(v.get(), T::Meta(), f.number, w, ok, err);
    return ok;
  }
  static DecodeResult Decode(void* m, const FieldInfo&, uint32_t wt, DecodeCtx& c) {
    if (wt != kWireLen) return DecodeResult::kMismatch;
    M& v = *static_cast<M*>(m);
    // Decodes straight into the box's own record. DecodeEmbedded merges, so a field that occurs
    // twice adds to one record instead of replacing it.
    return DecodeEmbedded(&v.Mut(), T::Meta(), c) ? DecodeResult::kOk : DecodeResult::kError;
  }
  static bool WriteJson(const void* m, const FieldInfo&, JsonOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return o.Raw("null"), true;
    return WriteRecordJson(v.get(), T::Meta(), o);
  }
  static bool ReadJson(void* m, const FieldInfo&, JsonIn& in) {
    M& v = *static_cast<M*>(m);
    if (in.Peek() == JsonTok::kNull) {
      v.reset();
      return in.ReadNull();
    }
    // A non-null value is read into the record behind the box, not into a temporary, so a failed
    // read can leave it partly filled.
    return ReadRecordJson(&v.Mut(), T::Meta(), in);
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const M& v = *static_cast<const M*>(m);
    if (!v) return;
    o.Key(f.name);
    o.s.push_back('{');
    WriteRecordText(v.get(), T::Meta(), o);
    o.s.push_back('}');
  }
  static bool Never(const void*) { return false; }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Never};
};

template <class V>
concept MapValue = Scalar<V> || Record<V>;

// Added to the size of the entry itself when a decoded map entry is charged.
inline constexpr size_t kMapNodeLinkBytes = 32;

// A map with text keys. Binary: one entry record per key (key 1, value 2); JSON: an object in
// ascending key order, left out when empty.
template <MapValue V>
constexpr uint32_t MapValueWire() {
  if constexpr (Record<V>) return kWireLen;
  else return WireOf<V>();
}

template <MapValue V>
struct Ops<std::map<std::string, V>> {
  using M = std::map<std::string, V>;
  static bool Encode(const void* m, const FieldInfo& f, RevWriter& w, std::string& err) {
    const M& v = *static_cast<const M*>(m);
    // Walking the sorted map backwards puts the keys in ascending order in the output, so equal
    // maps give the same sequence of entries.
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      size_t mark = w.size();
      if constexpr (Record<V>) {
        bool ok = true;
        EncodeEmbedded(&it->second, V::Meta(), 2, w, ok, err);
        if (!ok) return false;
      } else {
        // For maps the field's kind describes the value; the key is always handled as text. Both
        // are written even when zero or empty.
        if (!EncodeElem(it->second, f.kind, w, err)) return false;
        w.Tag(2, MapValueWire<V>());
      }
      if (!EncodeElem(it->first, Kind::kString, w, err)) return false;
      w.Tag(1, kWireLen);
      // Closes the entry around value and key, which went in backwards. For field 3 holding a:1 as
      // an integer, the result is 1A 05 0A 01 61 10 01.
      w.Varint(w.size() - mark);
      w.Tag(f.number, kWireLen);
    }
    return true;
  }
  static DecodeResult Decode(void* m, const FieldInfo& f, uint32_t wt, DecodeCtx& c) {
    if (wt != kWireLen) return DecodeResult::kMismatch;
    std::string_view entry;
    if (!c.Length(entry)) return DecodeResult::kError;
    // A tree node holds the entry and its links.
    if (!c.Charge(sizeof(typename M::value_type) + kMapNodeLinkBytes)) return DecodeResult::kError;
    // An entry is a record on the wire, so it uses up a nesting level of its own, in addition to
    // the one of a record value.
    if (!EnterRecord(c)) return DecodeResult::kError;
    DecodeCtx sub{reinterpret_cast<const uint8_t*>(entry.data()),
                  reinterpret_cast<const uint8_t*>(entry.data() + entry.size()), c.depth, c.budget};
    // Both start at their defaults, so an entry without a key is stored under the empty string and
    // one without a value gets a default value.
    std::string key;
    V value{};
    while (sub.p < sub.end) {
      uint64_t tag;
      if (!sub.Varint(tag)) break;
      uint32_t ewt = static_cast<uint32_t>(tag & 7);
      uint64_t num = tag >> 3;
      // Key and value may come in either order. A known number with an unexpected wire type is
      // skipped like an unknown field.
      if (num == 1 && ewt == kWireLen) {
        if (!DecodeElem(key, Kind::kString, sub)) break;
      } else if (num == 2 && ewt == MapValueWire<V>()) {
        if constexpr (Record<V>) {
          if (!DecodeEmbedded(&value, V::Meta(), sub)) break;
        } else {
          if (!DecodeElem(value, f.kind, sub)) break;
        }
      } else if (!SkipField(sub, tag)) {
        break;
      }
    }
    // Lowered before the error check, so depth is restored on both ways out.
    --c.depth;
    // The loop ends by break on failure as well as at the end of the entry, and the error text
    // tells the two apart.
    if (!sub.err.empty()) {
      c.Fail(sub.err);
      return DecodeResult::kError;
    }
    // When a key occurs more than once, the last entry wins.
    static_cast<M*>(m)->insert_or_assign(std::move(key), std::move(value));
    return DecodeResult::kOk;
  }
  static bool WriteJson(const void* m, const FieldInfo& f, JsonOut& o) {
    const M& v = *static_cast<const M*>(m);
    o.Char('{');
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) o.Char(',');
      first = false;
      // Can fail on a key with invalid UTF-8, which leaves the object unfinished in the output.
      if (!o.String(k)) return false;
      o.Char(':');
      if constexpr (Record<V>) {
        if (!WriteRecordJson(&x, V::Meta(), o)) return false;
      } else {
        if (!WriteJsonElem(x, f, o)) return false;
      }
    }
    o.Char('}');
    return true;
  }
  static bool ReadJson(void* m, const FieldInfo& f, JsonIn& in) {
    M& v = *static_cast<M*>(m);
    JsonTok t = in.Peek();
    if (t == JsonTok::kNull) {
      // Null empties the map, while an object is merged in: entries already present stay unless
      // the object names their key.
      v.clear();
      return in.ReadNull();
    }
    if (t != JsonTok::kObject) return JsonFieldError(in, f);
    if (!in.Enter() || !in.BeginObject()) return false;
    bool first = true;
    std::string key;
    int r;
    while ((r = in.ObjectNext(first, key)) == 1) {
      V x{};
      // A null value stores a default value under its key; it doesn't remove the entry.
      if (in.Peek() == JsonTok::kNull) {
        if (!in.ReadNull()) return false;
      } else if constexpr (Record<V>) {
        if (!ReadRecordJson(&x, V::Meta(), in)) return false;
      } else {
        if (!ReadJsonElem(x, f, in)) return false;
      }
      // The key is copied, not moved, because ObjectNext reuses the same string for the next
      // member. A repeated key overwrites the earlier value.
      v.insert_or_assign(key, std::move(x));
    }
    in.Leave();
    return r == 0;
  }
  static void WriteText(const void* m, const FieldInfo& f, TextOut& o) {
    const M& v = *static_cast<const M*>(m);
    for (const auto& [k, x] : v) {
      o.Key(f.name);
      // Follows the wire form, with one entry record per key under the repeated field name, as in
      // m:{key:"a" value:1}.
      o.s.append("{key:");
      o.Quoted(k);
      o.s.append(" value:");
      if constexpr (Record<V>) {
        o.s.push_back('{');
        WriteRecordText(&x, V::Meta(), o);
        o.s.push_back('}');
      } else {
        WriteTextElem(x, f, o);
      }
      o.s.push_back('}');
    }
  }
  // Lets a record writer ask whether to leave the map out. WriteJson itself would produce {} for
  // an empty map.
  static bool Empty(const void* m) { return static_cast<const M*>(m)->empty(); }
  static constexpr MemberOps kOps{&Encode, &Decode, &WriteJson, &ReadJson, &WriteText, &Empty};

 private:
  // Defined below the declaration of SkipFieldValue, because none of that call's arguments depend
  // on V and its name is therefore looked up where the template is written.
  static bool SkipField(DecodeCtx& c, uint64_t tag);
};

bool SkipFieldValue(DecodeCtx& c, uint64_t tag);

template <MapValue V>
bool Ops<std::map<std::string, V>>::SkipField(DecodeCtx& c, uint64_t tag) {
  return SkipFieldValue(c, tag);
}

// Splits a member pointer constant into its class and member type. The primary template has no
// body, so any other constant fails to compile.
template <auto MP>
struct MemberPtrTraits;
template <class C, class M, M C::*MP>
struct MemberPtrTraits<MP> {
  using Class = C;
  using Member = M;
};

// One row of a generated field table.
template <auto MP>
constexpr FieldInfo MakeField(int32_t number, std::string_view name, Kind kind,
                              const EnumMeta* (*enum_meta)() = nullptr) {
  using Tr = MemberPtrTraits<MP>;
  // The member type alone selects the Ops table, so fields of the same type share one. What the
  // type can't express, such as text or bytes and number or enum, travels in kind.
  return FieldInfo{number, name, kind, &MemberOf<MP, typename Tr::Class>, &Ops<typename Tr::Member>::kOps,
                   enum_meta};
}

}  // namespace detail
}  // namespace pc::protocol
