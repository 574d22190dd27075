// The one-line text rendering of a record: set fields in declaration order, `name:value`.
#include <charconv>
#include <cstdio>

#include "protocol/runtime/member_ops.h"

namespace pc::protocol::detail {

// A control byte without a short escape becomes a backslash and three octal digits, so 0x1B is
// written as \033 and a digit that follows it stays separate. Bytes from 0x80 up pass through
// unchanged, with no UTF-8 check.
void TextOut::Quoted(std::string_view v) {
  s.push_back('"');
  for (unsigned char c : v) {
    switch (c) {
      case '"': s.append("\\\""); break;
      case '\\': s.append("\\\\"); break;
      case '\n': s.append("\\n"); break;
      case '\r': s.append("\\r"); break;
      case '\t': s.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\%03o", c);
          s.append(b);
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  s.push_back('"');
}

// The shortest digits that read back as the same double need far fewer than 64 characters, so the
// result code isn't checked.
void WriteTextDouble(double v, TextOut& o) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  o.s.append(b, r.ptr);
}

// Fields without enum metadata fall back to the plain number.
void WriteTextEnum(int32_t v, const FieldInfo& f, TextOut& o) {
  if (f.enum_meta) o.s.append(f.enum_meta()->Name(v));
  else o.s.append(std::to_string(v));
}

void WriteRecordText(const void* rec, const MessageMeta& m, TextOut& o) {
  for (const FieldInfo& f : m.fields) f.ops->write_text(f.Member(rec), f, o);
  const std::string& unknown = *m.unknown(const_cast<void*>(rec));
  if (unknown.empty()) return;
  // Unknown fields by number: varints in decimal, everything else as quoted bytes.
  DecodeCtx c{reinterpret_cast<const uint8_t*>(unknown.data()),
              reinterpret_cast<const uint8_t*>(unknown.data() + unknown.size())};
  // The function returns nothing, so unknown bytes that can't be read end the loop without an
  // error.
  while (c.p < c.end) {
    // Taken before the tag is read, so the fallback at the bottom quotes the tag bytes along with
    // the value.
    const uint8_t* start = c.p;
    uint64_t tag;
    if (!c.Varint(tag)) break;
    // A tag holds the field number above three wire type bits: 10 is field 1 with wire type 2.
    o.Key(std::to_string(tag >> 3));
    if ((tag & 7) == kWireVarint) {
      uint64_t v;
      if (!c.Varint(v)) break;
      o.s.append(std::to_string(v));
      continue;
    }
    if ((tag & 7) == kWireLen) {
      std::string_view b;
      if (!c.Length(b)) break;
      o.Quoted(b);
      continue;
    }
    if (!SkipFieldValue(c, tag)) break;
    o.Quoted(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(c.p - start)));
  }
}

}  // namespace pc::protocol::detail
