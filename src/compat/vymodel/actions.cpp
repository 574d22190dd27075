/*
 * Cleans the marked ranges of a text in two separate steps. Decoding a list runs SanitizeActions,
 * which needs no text and checks order, type and link address. ClampActions needs the text and
 * fits the ranges to its length, so a decoded range can still reach past the end until it has run.
 */
#include "compat/vymodel/actions.h"

#include <algorithm>

#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::vymodel {
namespace {

// The address must be present, a string and not blank.
bool HasLinkAddress(const JsonObject& content) {
  auto it = content.find("url");
  if (it == content.end() || !it->second.is_string()) return false;
  const auto& s = it->second.get_ref<const std::string&>();
  return !text::IsBlank(s);
}

}  // namespace

ActionList SanitizeActions(std::vector<TextAction> actions) {
  ActionList out;
  for (auto& a : actions) {
    // Dropped, not repaired: [-1, 4) goes here, while ClampActions would turn it into [0, 4).
    if (a.start < 0 || a.start >= a.end) continue;
    if (a.type != kActionPlain && a.type != kActionLink) a.type = kActionPlain;
    if (a.type == kActionLink && !HasLinkAddress(a.content)) a.type = kActionPlain;
    out.items.push_back(std::move(a));
  }
  return out;
}

ActionList ClampActions(std::string_view text, const ActionList& actions) {
  // Measured in UTF-16 units to match the ranges: a character outside the basic plane counts as 2,
  // whatever its UTF-8 byte count.
  const int64_t len = jsonx::utf8::Utf16Length(text);
  ActionList out;
  for (const auto& a : actions.items) {
    TextAction c = a;
    c.start = std::max<int64_t>(c.start, 0);
    c.end = std::min<int64_t>(c.end, len);
    // For a length of 5, [3, 9) becomes [3, 5), while [6, 9) becomes [6, 5) and is dropped.
    if (c.start < c.end) out.items.push_back(std::move(c));
  }
  return out;
}

}  // namespace pc::vymodel

namespace pc::jsonx {

bool Codec<vymodel::ActionList>::Read(Val v, vymodel::ActionList& out, Ctx&) {
  // Cleared first, so that the early returns leave no actions from an earlier use of out.
  out.items.clear();
  if (v.kind() != Kind::Array) return true;
  std::vector<vymodel::TextAction> list;
  Ctx local;  // a list that fails to decode is dropped, not reported
  Codec<std::vector<vymodel::TextAction>>::Read(v, list, local);
  if (local.first()) return true;
  out = vymodel::SanitizeActions(std::move(list));
  return true;
}

void Codec<vymodel::ActionList>::Write(Writer& w, const vymodel::ActionList& v) {
  Codec<std::vector<vymodel::TextAction>>::Write(w, v.items);
}

}  // namespace pc::jsonx
