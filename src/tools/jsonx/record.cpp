/*
 * Fills a record from a JSON object through a table of entries. ReadMembers passes each key to
 * Find, which returns the matching entry and the embedded records on the way to it, then runs that
 * entry's read on the object reached. Mismatches are counted in Ctx, which keeps the first one's
 * text. ParseFloating stands apart and turns number text into a double.
 */
#include "tools/jsonx/record.h"

#include <cstring>

namespace pc::jsonx::detail {
namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr int kMaxHops = 8;

// Finds the entry for `key`; `hops` receives the embedded members to pass through on the way.
const Entry* Find(const std::vector<Entry>& table, std::string_view key, bool fold, void* (**hops)(void*),
                  int& nhops) {
  for (const Entry& e : table) {
    if (e.sub) {
      // Embedding deeper than kMaxHops is skipped, which keeps `hops` within its array; keys down
      // there count as unknown.
      if (nhops >= kMaxHops) continue;
      hops[nhops++] = e.hop;
      if (const Entry* found = Find(*e.sub, key, fold, hops, nhops)) return found;
      // Nothing matched in this branch, so its hop is dropped before a later entry is tried.
      --nhops;
      continue;
    }
    if (fold ? EqualFoldAscii(e.name, key) : e.name == key) return &e;
  }
  return nullptr;
}

}  // namespace

void ReadMembers(const std::vector<Entry>& table, void* obj, Val v, Ctx& c) {
  std::string buf;
  v.ForEachMember([&](Val k, Val value) {
    std::string_view key = k.StrView(buf);
    void* (*hops[kMaxHops])(void*);
    int nhops = 0;
    // An exact match at any level beats a folded one: with an outer "ID" and an embedded "id", the
    // key "id" goes to the embedded field.
    const Entry* e = Find(table, key, false, hops, nhops);
    if (!e) {
      nhops = 0;
      e = Find(table, key, true, hops, nhops);
    }
    // Returning before the hops run leaves an absent optional record absent when the key is
    // unknown.
    if (!e) return;
    void* target = obj;
    for (int i = 0; i < nhops; ++i) target = hops[i](target);
    e->read(target, value, c);
  });
}

}  // namespace pc::jsonx::detail

namespace pc::jsonx {

namespace {
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::True:
    case Kind::False: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}
}  // namespace

void Ctx::TypeFail(Val v, std::string_view want) {
  ++failures_;
  if (first_) return;
  std::string text = "json: cannot decode " + std::string(KindName(v.kind())) + " into " + std::string(want);
  if (!field.empty()) text += " field \"" + std::string(field) + "\"";
  first_ = errs::New(text);
}

bool ParseFloating(std::string_view text, double& out, bool single) {
  const char* b = text.data();
  const char* e = b + text.size();
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  // Trailing characters fail here ("1.5x"); empty text gets past and fails below on `ec`.
  if (p != e) return false;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is a failure.
    auto exp = text.find_first_of("eE");
    // The exponent's sign tells the two apart: "1e-400" gives 0, "1e400" fails.
    if (exp == std::string_view::npos || exp + 1 >= text.size() || text[exp + 1] != '-') return false;
    d = 0;
  } else if (ec != std::errc()) {
    return false;
  }
  // "1e39" fits a double but exceeds the largest float.
  if (single && (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max())) return false;
  out = d;
  return true;
}

}  // namespace pc::jsonx
