/*
 * Parses JSON text in one pass into a flat vector of nodes, each a span into the caller's text,
 * and decodes string contents only when asked. A container's node precedes those of its contents
 * and records the index just past them, so readers can step over a whole subtree without
 * recursion. Parsing checks syntax and escapes but not UTF-8; repair to U+FFFD happens during
 * unescaping. Because nodes point into the text, it must stay alive and unmoved while values are
 * read.
 */
#include "tools/jsonx/doc.h"

#include <limits>

#include "tools/jsonx/utf8.h"

namespace pc::jsonx {
namespace {

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Nesting is tracked in an explicit stack of node indexes rather than by recursion, so deep input
// cannot exhaust the call stack. `i_` is the next unread byte, and the first error ends the run.
class Parser {
 public:
  Parser(std::string_view t, std::vector<Node>& nodes) : t_(t), nodes_(nodes) {}

  errs::Error Run() {
    // Node lengths and indexes are 32-bit, and a text yields at most one node per byte, so this
    // bound keeps both from wrapping.
    if (t_.size() > std::numeric_limits<uint32_t>::max()) return errs::New("json: text too large");
    nodes_.clear();
    std::vector<uint32_t> open;  // indexes of the containers being filled
    bool need_value = true;
    for (;;) {
      SkipWs();
      if (need_value) {
        if (i_ >= t_.size()) return Eof();
        char c = t_[i_];
        if (c == '{' || c == '[') {
          // With 256 containers already open, the 257th is refused.
          if (open.size() >= kMaxDepth) return errs::New("json: exceeded max depth");
          open.push_back(Push(c == '{' ? Kind::Object : Kind::Array, i_));
          ++i_;
          SkipWs();
          // An empty container is recognised only right after its opening bracket. After a comma a
          // value or key is required, so `[1,]` and `{"a":1,}` both fail.
          if (i_ < t_.size() && t_[i_] == (c == '{' ? '}' : ']')) {
            Close(open);
            need_value = false;
            continue;
          }
          if (c == '{') {
            if (auto err = Key()) return err;
          }
          // `need_value` is still true here: an array expects its first element, and an object has
          // just had its key and colon consumed.
          continue;
        }
        if (auto err = Scalar()) return err;
        need_value = false;
        continue;
      }
      // After a complete value.
      if (open.empty()) {
        if (i_ != t_.size()) return Bad("after top-level value");
        return nullptr;
      }
      if (i_ >= t_.size()) return Eof();
      const bool in_object = nodes_[open.back()].kind == Kind::Object;
      char c = t_[i_];
      if (c == ',') {
        ++i_;
        if (in_object) {
          SkipWs();
          if (auto err = Key()) return err;
        }
        need_value = true;
      } else if (c == (in_object ? '}' : ']')) {
        Close(open);
      } else {
        return Bad(in_object ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  // Returns an index, not a pointer, because later pushes may reallocate the vector.
  uint32_t Push(Kind k, size_t at) {
    Node n;
    n.p = t_.data() + at;
    n.kind = k;
    nodes_.push_back(n);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  // Fills in the length and subtree end that were unknown when the container was pushed. For
  // `[1,2]` the array is node 0 with `n` = 5 and `end` = 3.
  void Close(std::vector<uint32_t>& open) {
    ++i_;  // the closing bracket
    Node& n = nodes_[open.back()];
    n.n = static_cast<uint32_t>(t_.data() + i_ - n.p);
    n.end = static_cast<uint32_t>(nodes_.size());
    open.pop_back();
  }
  // Must be called after `i_` has moved past the value, since the length is taken from it.
  void Leaf(Kind k, size_t from, bool escaped = false) {
    uint32_t idx = Push(k, from);
    nodes_[idx].n = static_cast<uint32_t>(i_ - from);
    nodes_[idx].end = idx + 1;
    nodes_[idx].escaped = escaped;
  }
  void SkipWs() {
    while (i_ < t_.size() && IsWs(t_[i_])) ++i_;
  }
  errs::Error Eof() const { return errs::New("json: unexpected end of JSON input"); }
  errs::Error Bad(std::string_view where) const {
    if (i_ >= t_.size()) return Eof();
    return errs::New("json: invalid character " + std::string(1, t_[i_]) + " " + std::string(where),
                     {"offset", static_cast<int64_t>(i_)});
  }

  // The key becomes an ordinary String node placed directly before its value's node, the pairing
  // that `Val::ForEachMember` relies on.
  errs::Error Key() {
    if (i_ >= t_.size()) return Eof();
    if (t_[i_] != '"') return Bad("looking for beginning of object key string");
    if (auto err = String()) return err;
    SkipWs();
    if (i_ >= t_.size()) return Eof();
    if (t_[i_] != ':') return Bad("after object key");
    ++i_;
    return nullptr;
  }

  errs::Error Scalar() {
    char c = t_[i_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    for (auto [word, kind] : {std::pair{std::string_view("true"), Kind::True},
                              std::pair{std::string_view("false"), Kind::False},
                              std::pair{std::string_view("null"), Kind::Null}}) {
      if (c != word[0]) continue;
      size_t from = i_;
      for (char w : word) {
        if (i_ >= t_.size()) return Eof();
        if (t_[i_] != w) return Bad("in literal");
        ++i_;
      }
      Leaf(kind, from);
      return nullptr;
    }
    return Bad("looking for beginning of value");
  }

  // Starts at the opening quote; the recorded span includes both quotes. Every escape is checked
  // here, which lets `Unquote` decode without bounds checks of its own.
  errs::Error String() {
    size_t from = i_++;
    bool escaped = false;
    for (;;) {
      if (i_ >= t_.size()) return Eof();
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c < 0x20) return Bad("in string literal");
      if (c == '\\') {
        escaped = true;
        if (++i_ >= t_.size()) return Eof();
        char e = t_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i_ >= t_.size()) return Eof();
            if (!IsHex(t_[i_])) return Bad("in \\u hexadecimal character escape");
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Bad("in string escape code");
        }
      }
      ++i_;
    }
    ++i_;
    Leaf(Kind::String, from, escaped);
    return nullptr;
  }

  errs::Error Number() {
    size_t from = i_;
    if (t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) return Eof();
    // A leading zero stands alone: for `01` the number ends after `0`, and the caller then rejects
    // the `1`.
    if (t_[i_] == '0') {
      ++i_;
    } else if (IsDigit(t_[i_])) {
      while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
    } else {
      return Bad("in numeric literal");
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size()) return Eof();
      if (!IsDigit(t_[i_])) return Bad("after decimal point in numeric literal");
      while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size()) return Eof();
      if (!IsDigit(t_[i_])) return Bad("in exponent of numeric literal");
      while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
    }
    Leaf(Kind::Number, from);
    return nullptr;
  }

  std::string_view t_;
  std::vector<Node>& nodes_;
  size_t i_ = 0;
};

// Expects four hex digits already checked by the parser; `00e9` gives 0xE9.
int Hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    char c = p[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else v |= c - 'A' + 10;
  }
  return v;
}

}  // namespace

errs::Error Doc::Parse(std::string_view text) {
  auto err = Parser(text, nodes_).Run();
  // Also drops nodes of an earlier parse when the size check fails before `Run` clears them. After
  // a failure there is no node 0, so `root()` must not be read.
  if (err) nodes_.clear();
  return err;
}

bool Valid(std::string_view text) {
  Doc d;
  return !d.Parse(text);
}

// Needs a span accepted by the parser, as escapes are read without checking for the end. `out`
// must not share storage with `q`, because it is cleared first.
void Unquote(std::string_view q, std::string& out) {
  out.clear();
  if (q.size() < 2) return;
  const char* p = q.data() + 1;
  const char* end = q.data() + q.size() - 1;
  out.reserve(end - p);
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      char e = p[1];
      p += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = static_cast<char32_t>(Hex4(p));
          p += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
              char32_t lo = static_cast<char32_t>(Hex4(p + 2));
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                p += 6;
              } else {
                cp = utf8::kReplacement;
              }
            } else {
              cp = utf8::kReplacement;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = utf8::kReplacement;
          }
          utf8::Append(out, cp);
          break;
        }
        default: out += e; break;  // " \ /
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
      continue;
    }
    size_t len;
    char32_t cp = utf8::Decode(reinterpret_cast<const unsigned char*>(p), end - p, &len);
    // Length 1 marks an invalid byte; a genuine U+FFFD in the text takes three bytes and is copied
    // as it stands.
    if (cp == utf8::kReplacement && len == 1) utf8::Append(out, cp);
    else out.append(p, len);
    p += len;
  }
}

std::string Val::Str() const {
  std::string buf;
  std::string_view v = StrView(buf);
  // Equal pointers mean the text was decoded into `buf`, which can be returned without another
  // copy.
  if (v.data() == buf.data()) return buf;
  return std::string(v);
}

// The result may point into the document's text or into `buf`, so both must outlive it and `buf`
// must stay unchanged. A value that is not a string gives an empty view.
std::string_view Val::StrView(std::string& buf) const {
  const Node& n = node();
  if (n.kind != Kind::String) return {};
  std::string_view r(n.p, n.n);
  if (!n.escaped) {
    // Without escapes only invalid UTF-8 needs rewriting.
    bool ascii = true;
    for (char c : r) {
      if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    }
    if (ascii) return r.substr(1, r.size() - 2);
  }
  Unquote(r, buf);
  return buf;
}

}  // namespace pc::jsonx
