// A parsed JSON text as a flat list of spans into the text: nothing is decoded until a reader asks,
// so raw values can be kept byte for byte and integers read exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::jsonx {

enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };

// Containers deeper than this are refused as a syntax failure. The one bound of all outside JSON
// (this reader, the tree reader of tree_parse.h and the log sanitiser): every recursive reader,
// copy and encoder of a value read here stays far from the end of a thread's stack.
inline constexpr size_t kMaxDepth = 256;

struct Node {
  const char* p = nullptr;  // first byte of the value in the text
  uint32_t n = 0;           // byte length of the value
  uint32_t end = 0;         // index one past this node's subtree
  Kind kind = Kind::Null;
  bool escaped = false;     // string holding a backslash escape
};

class Doc;

// One value of a Doc. Cheap to copy; valid while the Doc and its text live.
class Val {
 public:
  Val(const Doc* doc, uint32_t index) : doc_(doc), i_(index) {}

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::Null; }
  // The value's bytes exactly as they stand in the text.
  std::string_view raw() const;

  // String value, unescaped; invalid UTF-8 and lone surrogates become U+FFFD.
  std::string Str() const;
  // Unescaped view: the bytes between the quotes when nothing needs unescaping, else `buf`.
  std::string_view StrView(std::string& buf) const;

  template <class Fn>  // fn(Val element)
  void ForEachElem(Fn&& fn) const;
  template <class Fn>  // fn(Val key, Val value); duplicates are visited in text order
  void ForEachMember(Fn&& fn) const;

 private:
  const Node& node() const;
  const Doc* doc_;
  uint32_t i_;
};

class Doc {
 public:
  // Parses exactly one JSON value with optional white space around it. Any other text (blank,
  // cut off, trailing characters, nesting deeper than kMaxDepth) is a syntax failure.
  errs::Error Parse(std::string_view text);
  Val root() const { return Val(this, 0); }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Node> nodes_;
};

// A well-formed single JSON value?
bool Valid(std::string_view text);

// Unescapes a quoted JSON string span (quotes included) into `out`.
void Unquote(std::string_view quoted, std::string& out);

// ---- inline -----------------------------------------------------------------------------------

inline const Node& Val::node() const { return doc_->nodes()[i_]; }
inline Kind Val::kind() const { return node().kind; }
inline std::string_view Val::raw() const { return {node().p, node().n}; }

template <class Fn>
void Val::ForEachElem(Fn&& fn) const {
  const Node& n = node();
  if (n.kind != Kind::Array) return;
  for (uint32_t c = i_ + 1; c < n.end; c = doc_->nodes()[c].end) fn(Val(doc_, c));
}

template <class Fn>
void Val::ForEachMember(Fn&& fn) const {
  const Node& n = node();
  if (n.kind != Kind::Object) return;
  for (uint32_t k = i_ + 1; k < n.end;) {
    uint32_t v = doc_->nodes()[k].end;
    fn(Val(doc_, k), Val(doc_, v));
    k = doc_->nodes()[v].end;
  }
}

}  // namespace pc::jsonx
