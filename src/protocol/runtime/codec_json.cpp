// The field-name JSON form: every field under its schema name in declaration order, unset
// lists/bytes/records as null, wrapper values bare.
#include <string>

#include "protocol/runtime/member_ops.h"

namespace pc::protocol::detail {
namespace {

// A wrapper record keeps its value in its first field. The cast is unchecked, so T must be the
// exact member type for m.wrapper, for example Maybe<std::string> for bytes and not std::string.
template <class T>
const T& At(const void* rec, const MessageMeta& m) {
  return *static_cast<const T*>(m.fields[0].Member(rec));
}
template <class T>
T& At(void* rec, const MessageMeta& m) {
  return *static_cast<T*>(m.fields[0].Member(rec));
}

// Writes the bare value without braces or a field name. Double, float and string can fail and pass
// their result on; the other kinds always succeed.
bool WriteWrapper(const void* rec, const MessageMeta& m, JsonOut& o) {
  switch (m.wrapper) {
    case WrapperKind::kDouble: return o.Double(At<double>(rec, m));
    case WrapperKind::kFloat: return o.Float(At<float>(rec, m));
    case WrapperKind::kInt64: o.Int(At<int64_t>(rec, m)); return true;
    case WrapperKind::kUInt64: o.UInt(At<uint64_t>(rec, m)); return true;
    case WrapperKind::kInt32: o.Int(At<int32_t>(rec, m)); return true;
    case WrapperKind::kUInt32: o.UInt(At<uint32_t>(rec, m)); return true;
    case WrapperKind::kBool: o.Raw(At<bool>(rec, m) ? "true" : "false"); return true;
    case WrapperKind::kString: return o.String(At<std::string>(rec, m));
    case WrapperKind::kBytes: {
      const auto& v = At<Maybe<std::string>>(rec, m);
      // Unset bytes are written like set but empty ones, not as null.
      o.Base64(v ? *v : std::string());
      return true;
    }
    case WrapperKind::kNone: break;
  }
  return o.Fail("not a wrapper value");
}

bool WrapperFail(JsonIn& in, const MessageMeta& m) {
  return in.Fail("invalid value for " + std::string(m.full_name));
}

bool ReadWrapper(void* rec, const MessageMeta& m, JsonIn& in) {
  // Strings go through ReadString, the others compare or parse the raw text of the value, so this
  // case has to be settled before ReadRawValue consumes it.
  if (m.wrapper == WrapperKind::kString) {
    if (in.Peek() != JsonTok::kString) return WrapperFail(in, m);
    return in.ReadString(At<std::string>(rec, m));
  }
  std::string_view raw;
  if (!in.ReadRawValue(raw)) return false;
  switch (m.wrapper) {
    case WrapperKind::kDouble: {
      double d;
      if (!ParseDouble(raw, d)) return WrapperFail(in, m);
      At<double>(rec, m) = d;
      return true;
    }
    case WrapperKind::kFloat: {
      double d;
      if (!ParseDouble(raw, d)) return WrapperFail(in, m);
      At<float>(rec, m) = static_cast<float>(d);  // out of range narrows to infinity
      return true;
    }
    case WrapperKind::kInt64:
    case WrapperKind::kInt32: {
      // Both widths share one path. Parsing within the bounds of the target type makes the later
      // narrowing lossless: 2147483648 is accepted for kInt64 and refused for kInt32.
      bool wide = m.wrapper == WrapperKind::kInt64;
      int64_t v;
      if (!ParseInt(raw, wide ? INT64_MIN : INT32_MIN, wide ? INT64_MAX : INT32_MAX, v)) return WrapperFail(in, m);
      if (wide) At<int64_t>(rec, m) = v;
      else At<int32_t>(rec, m) = static_cast<int32_t>(v);
      return true;
    }
    case WrapperKind::kUInt64:
    case WrapperKind::kUInt32: {
      bool wide = m.wrapper == WrapperKind::kUInt64;
      uint64_t v;
      // The upper bound does the same job here: 4294967296 fits kUInt64 but fails for kUInt32.
      if (!ParseUInt(raw, wide ? UINT64_MAX : UINT32_MAX, v)) return WrapperFail(in, m);
      if (wide) At<uint64_t>(rec, m) = v;
      else At<uint32_t>(rec, m) = static_cast<uint32_t>(v);
      return true;
    }
    case WrapperKind::kBool: {
      // Matched against the raw text as a whole, so 1 is true and 2 is an error. A quoted "true"
      // fails too, because the quotes are part of the raw text.
      static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
      static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
      for (auto t : kTrue)
        if (raw == t) return At<bool>(rec, m) = true, true;
      for (auto t : kFalse)
        if (raw == t) return At<bool>(rec, m) = false, true;
      return WrapperFail(in, m);
    }
    case WrapperKind::kBytes: {
      // The length test keeps a single quote character from counting as both the opening and the
      // closing one.
      if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return in.Fail("invalid bytes value");
      std::string bytes;
      // Decodes into a local string, so bad base64 leaves the member untouched.
      if (!Base64Decode(raw.substr(1, raw.size() - 2), bytes)) return in.Fail("illegal base64 data in bytes value");
      At<Maybe<std::string>>(rec, m) = std::move(bytes);
      return true;
    }
    default: break;
  }
  return WrapperFail(in, m);
}

// Gives the words used in error messages; true and false both read as bool.
const char* TokName(JsonTok t) {
  switch (t) {
    case JsonTok::kNull: return "null";
    case JsonTok::kTrue:
    case JsonTok::kFalse: return "bool";
    case JsonTok::kNumber: return "number";
    case JsonTok::kString: return "string";
    case JsonTok::kArray: return "array";
    case JsonTok::kObject: return "object";
    default: return "invalid input";
  }
}

}  // namespace

// Builds the message from the next token, so a caller must use it before consuming the value that
// did not fit.
bool JsonFieldError(JsonIn& in, const FieldInfo& f) {
  return in.Fail("json: cannot read " + std::string(TokName(in.Peek())) + " into field " + std::string(f.name));
}

bool WriteRecordJson(const void* rec, const MessageMeta& m, JsonOut& o) {
  if (m.wrapper != WrapperKind::kNone) return WriteWrapper(rec, m, o);
  o.Char('{');
  // Cleared only once a field is really written. If the first field is omitted, the second still
  // starts without a comma.
  bool first = true;
  for (const FieldInfo& f : m.fields) {
    const void* member = f.Member(rec);
    // Each field's own operation decides whether it is left out; the others appear even when they
    // hold a zero value.
    if (f.ops->omit_in_json(member)) continue;
    if (!first) o.Char(',');
    first = false;
    if (!o.String(f.name)) return false;
    o.Char(':');
    if (!f.ops->write_json(member, f, o)) return false;
  }
  o.Char('}');
  return true;
}

// Fills in the members named by the input and leaves the rest alone, which is how
// UnmarshalJSONInto keeps existing values. Wrappers are handled first because their JSON is a bare
// value, not an object.
bool ReadRecordJson(void* rec, const MessageMeta& m, JsonIn& in) {
  if (m.wrapper != WrapperKind::kNone) return ReadWrapper(rec, m, in);
  JsonTok t = in.Peek();
  if (t != JsonTok::kObject)
    return in.Fail("json: cannot read " + std::string(TokName(t)) + " into record " + std::string(m.full_name));
  // Enter is paired with the Leave after the loop; the early failure returns skip it, since
  // reading stops there.
  if (!in.Enter() || !in.BeginObject()) return false;
  bool first = true;
  std::string key;
  int r;
  while ((r = in.ObjectNext(first, key)) == 1) {
    const FieldInfo* f = m.FindJsonKey(key);
    // Keys without a field are skipped and lost, whereas the binary form retains unknown fields.
    if (!f) {
      if (!in.Skip()) return false;
      continue;
    }
    if (!f->ops->read_json(f->Member(rec), *f, in)) return false;
  }
  in.Leave();
  // ObjectNext gives 1 for another key and 0 at the end of the object; any other result ends the
  // loop as a failure.
  return r == 0;
}

}  // namespace pc::protocol::detail
