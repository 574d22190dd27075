// Low-level binary form: a writer that fills its buffer from the back (so a length prefix is
// known once the embedded record is written, without a sizing pass) and a bounded reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace pc::protocol::detail {

inline constexpr uint32_t kWireVarint = 0;
inline constexpr uint32_t kWireFixed64 = 1;
inline constexpr uint32_t kWireLen = 2;
inline constexpr uint32_t kWireStartGroup = 3;
inline constexpr uint32_t kWireEndGroup = 4;
inline constexpr uint32_t kWireFixed32 = 5;
inline constexpr int kMaxRecordDepth = 100;

class RevWriter {
 public:
  explicit RevWriter(size_t initial = 512) { Grow(initial); }

  size_t size() const { return static_cast<size_t>(end_ - cur_); }
  std::string Take() const { return std::string(cur_, end_); }

  void Bytes(const void* p, size_t n) {
    Reserve(n);
    cur_ -= n;
    if (n) std::memcpy(cur_, p, n);
  }
  void Varint(uint64_t v) {
    Reserve(10);
    int n = 1;
    for (uint64_t t = v >> 7; t; t >>= 7) ++n;
    cur_ -= n;
    char* q = cur_;
    while (v >= 0x80) {
      *q++ = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    *q = static_cast<char>(v);
  }
  void Tag(int32_t number, uint32_t wire_type) { Varint((static_cast<uint64_t>(number) << 3) | wire_type); }
  void Fixed32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    Bytes(b, 4);
  }
  void Fixed64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    Bytes(b, 8);
  }

 private:
  void Reserve(size_t n) {
    if (static_cast<size_t>(cur_ - buf_.get()) < n) Grow(n);
  }
  void Grow(size_t need);

  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  char* cur_ = nullptr;
  char* end_ = nullptr;
};

// What the lists and maps of one decode may still take in memory; shared by the nested readers.
struct ListBudget {
  size_t left = 0;
  bool spent = false;
};

struct DecodeCtx {
  DecodeCtx(const uint8_t* begin, const uint8_t* stop, int nesting = 0, ListBudget* lists = nullptr)
      : p(begin), end(stop), depth(nesting), budget(lists) {}

  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  int depth = 0;
  ListBudget* budget = nullptr;  // none: no bound
  std::string err;

  bool Fail(std::string_view msg) {
    if (err.empty()) err = msg;
    return false;
  }
  // Takes `bytes` for one more list element or map entry before it is made: an element that
  // costs a couple of bytes on the wire can cost hundreds in memory.
  bool Charge(size_t bytes) {
    if (!budget) return true;
    if (budget->left < bytes) {
      budget->spent = true;
      return Fail("decoded lists exceed the bound for this input");
    }
    budget->left -= bytes;
    return true;
  }
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end) return Fail("unexpected end of input");
      uint8_t b = *p++;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return Fail("variable-length integer too long");
  }
  bool Fixed32(uint32_t& v) {
    if (end - p < 4) return Fail("unexpected end of input");
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    p += 4;
    return true;
  }
  bool Fixed64(uint64_t& v) {
    if (end - p < 8) return Fail("unexpected end of input");
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += 8;
    return true;
  }
  // A length-prefixed byte range.
  bool Length(std::string_view& out) {
    uint64_t n;
    if (!Varint(n)) return false;
    if (n > static_cast<uint64_t>(end - p)) return Fail("length beyond end of input");
    out = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    return true;
  }
};

bool ValidUtf8(std::string_view s);
// Why a text that is not UTF-8 is refused, in either form.
inline constexpr std::string_view kInvalidUtf8 = "string field contains invalid UTF-8";

}  // namespace pc::protocol::detail
