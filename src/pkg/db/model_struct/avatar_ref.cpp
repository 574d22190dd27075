/*
 * Turns avatar references into compact JSON text and back, and trims the two texts that models
 * store. Writing and reading both start from trimmed or checked input, so blank and malformed text
 * end as an empty result, not an error.
 */
#include "pkg/db/model_struct/avatar_ref.h"
#include "tools/jsonx/tree_parse.h"

#include <nlohmann/json.hpp>

namespace pc::model_struct {

std::string TrimSpace(std::string_view s) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool AvatarRef::IsEmpty() const { return TrimSpace(ProviderId).empty() || TrimSpace(ObjectKey).empty(); }

AvatarRef AvatarRefOf(const std::string& providerId, const std::string& objectKey) {
  return AvatarRef{"", TrimSpace(providerId), TrimSpace(objectKey)};
}

std::string AvatarJSON(const AvatarRef& ref) {
  if (ref.IsEmpty()) return {};
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!ref.ObjectId.empty()) j["objectId"] = ref.ObjectId;
  j["providerId"] = ref.ProviderId;
  j["objectKey"] = ref.ObjectKey;
  // The replace handler swaps invalid UTF-8 for a substitute character; the default handler would
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AvatarRef ParseAvatarJSON(const std::string& text) {
  std::string t = TrimSpace(text);
  if (t.empty() || t[0] != '{') return {};
  auto j = jsonx::ParseTree<nlohmann::json>(t);
  if (j.is_discarded() || !j.is_object()) return {};
  AvatarRef ref;
  auto text_of = [&](const char* key, std::string& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    // A missing or null key leaves its field empty, but a wrong type voids the whole reference:
    // {"providerId":"p","objectKey":5} gives an empty one, without "p".
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_of("objectId", ref.ObjectId) || !text_of("providerId", ref.ProviderId) ||
      !text_of("objectKey", ref.ObjectKey))
    return {};
  ref.ProviderId = TrimSpace(ref.ProviderId);
  ref.ObjectKey = TrimSpace(ref.ObjectKey);
  return ref;
}

}  // namespace pc::model_struct
