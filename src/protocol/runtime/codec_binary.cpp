// The binary form: fields in ascending number order, then the retained unknown fields, exactly
// as the Protocol Buffers runtime lays them out.
#include <cstring>

#include "protocol/runtime/member_ops.h"

namespace pc::protocol::detail {

// Makes room at the front, because the writer fills its buffer from the end. Capacity starts at
// 512 and doubles until the free part fits: with 500 bytes used of 512 and 600 needed, 1024 leaves
// 524, so it goes on to 2048.
void RevWriter::Grow(size_t need) {
  size_t used = size();
  size_t cap = cap_ ? cap_ * 2 : 512;
  while (cap - used < need) cap *= 2;
  auto nb = std::make_unique<char[]>(cap);
  // Copies the content to the end of the new buffer. This has to happen before buf_ is replaced,
  // which frees the memory cur_ points into. The test avoids a memcpy from a null cur_ on first
  // use.
  if (used) std::memcpy(nb.get() + cap - used, cur_, used);
  buf_ = std::move(nb);
  cap_ = cap;
  end_ = buf_.get() + cap;
  cur_ = end_ - used;
}

// Accepts exactly well-formed UTF-8; the empty string passes.
bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    // Fast path over ASCII, eight bytes at a time.
    while (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // A set high bit in one of the eight bytes marks non-ASCII text. p stays put, and the code
      // below takes over one character at a time.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= e) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // n is the number of continuation bytes and cp collects the code point, six bits from each. E2
    // 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    int n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return false;
    // The lead byte and its n followers must all lie before e, otherwise the loop would read past
    // the text.
    if (e - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
    // Refuses values beyond Unicode and the surrogate range: ED A0 80 yields 0xD800 and fails.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    p += n + 1;
  }
  return true;
}

bool EncodeRecord(const void* rec, const MessageMeta& m, RevWriter& w, std::string& err) {
  // The writer fills from the back: unknown fields first, then known fields by descending number.
  const std::string& unknown = *m.unknown(const_cast<void*>(rec));
  w.Bytes(unknown.data(), unknown.size());
  for (auto it = m.by_number.rbegin(); it != m.by_number.rend(); ++it) {
    const FieldInfo& f = m.fields[*it];
    if (!f.ops->encode(f.Member(rec), f, w, err)) return false;
  }
  return true;
}

// Moves past one value whose tag has already been read, keeping nothing.
bool SkipFieldValue(DecodeCtx& c, uint64_t tag) {
  uint32_t wt = static_cast<uint32_t>(tag & 7);
  switch (wt) {
    case kWireVarint: {
      uint64_t v;
      return c.Varint(v);
    }
    case kWireFixed64: {
      uint64_t v;
      return c.Fixed64(v);
    }
    case kWireFixed32: {
      uint32_t v;
      return c.Fixed32(v);
    }
    case kWireLen: {
      std::string_view b;
      return c.Length(b);
    }
    case kWireStartGroup: {
      // Groups and embedded records share this counter, so mixing them does not get around the
      // limit. It is not lowered on failure, as the decode ends there.
      if (++c.depth > kMaxRecordDepth) return c.Fail("records nested too deeply");
      uint64_t num = tag >> 3;
      while (true) {
        uint64_t t;
        if (!c.Varint(t)) return false;
        // The end tag must repeat the field number: a group opened by 0x0B, field 1, closes with
        // 0x0C, while 0x14 belongs to field 2 and is a mismatch.
        if ((t & 7) == kWireEndGroup) {
          --c.depth;
          if ((t >> 3) != num) return c.Fail("mismatched end of group");
          return true;
        }
        if (!SkipFieldValue(c, t)) return false;
      }
    }
    default: return c.Fail("invalid wire type");
  }
}

bool DecodeRecord(void* rec, const MessageMeta& m, DecodeCtx& c) {
  std::string* unknown = nullptr;
  while (c.p < c.end) {
    // Remembered before the tag is read, so that an unknown field is kept with its tag and can be
    // written again unchanged.
    const uint8_t* start = c.p;
    uint64_t tag;
    if (!c.Varint(tag)) return false;
    uint64_t num = tag >> 3;
    uint32_t wt = static_cast<uint32_t>(tag & 7);
    // Field numbers end at 2^29 - 1; the bound also keeps the cast to int32_t below in range.
    if (num == 0 || num > 0x1FFFFFFF) return c.Fail("invalid field number");
    if (wt == kWireEndGroup) return c.Fail("unexpected end of group");
    if (const FieldInfo* f = m.FindNumber(static_cast<int32_t>(num))) {
      // A result that is neither kOk nor kError falls through, and the field is kept as unknown.
      // The operation must then leave c.p just behind the tag, or the skip would start at the
      // wrong byte.
      DecodeResult r = f->ops->decode(f->Member(rec), *f, wt, c);
      if (r == DecodeResult::kOk) continue;
      if (r == DecodeResult::kError) return c.Fail("decoding failed");
    }
    if (!SkipFieldValue(c, tag)) return false;
    if (!unknown) unknown = m.unknown(rec);
    unknown->append(reinterpret_cast<const char*>(start), static_cast<size_t>(c.p - start));
  }
  return true;
}

bool DecodeEmbedded(void* rec, const MessageMeta& m, DecodeCtx& c) {
  std::string_view body;
  if (!c.Length(body)) return false;
  if (++c.depth > kMaxRecordDepth) return c.Fail("records nested too deeply");
  const uint8_t* saved_end = c.end;
  c.p = reinterpret_cast<const uint8_t*>(body.data());
  // Narrows the context to the body, so no field inside can read into the bytes of the parent.
  c.end = c.p + body.size();
  bool ok = DecodeRecord(rec, m, c);
  // Only the end needs restoring: after a successful decode c.p already stands on the first byte
  // behind the body.
  c.end = saved_end;
  --c.depth;
  return ok;
}

}  // namespace pc::protocol::detail
