// Text actions: marked ranges [start, end) of a text in UTF-16 code units.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "compat/vymodel/conversation.h"

namespace pc::vymodel {

inline constexpr int32_t kActionPlain = 0;
inline constexpr int32_t kActionLink = 2;  // content.url holds the address

struct TextAction {
  int64_t start = 0;
  int64_t end = 0;
  int32_t type = 0;
  JsonObject content;
  PC_JSONX_FIELDS(TextAction, PC_JX(start), PC_JX(end), PC_JX(type), PC_JX(content, jsonx::kOpt))
};

// Written as a plain list. Decoding never fails: anything but a list that decodes cleanly gives no
// actions, and a decoded list is sanitised.
struct ActionList {
  std::vector<TextAction> items;
  bool empty() const { return items.empty(); }
};

// Keeps, in order, the actions with 0 <= start < end; unknown types and links without an address
// become plain.
ActionList SanitizeActions(std::vector<TextAction> actions);
// Clamps every range into [0, UTF-16 length of text] and keeps the non-empty ones.
ActionList ClampActions(std::string_view text, const ActionList& actions);

}  // namespace pc::vymodel

namespace pc::jsonx {
template <>
struct Codec<vymodel::ActionList> {
  static bool Read(Val v, vymodel::ActionList& out, Ctx& c);
  static void Write(Writer& w, const vymodel::ActionList& v);
  static bool IsEmpty(const vymodel::ActionList& v) { return v.empty(); }
};
}  // namespace pc::jsonx
