#include "compat/clientlogsts/field_masking.h"

#include <optional>

#include "compat/logutil/address_secrets.h"
#include "compat/logutil/bounded_json.h"
#include "compat/logutil/lenient_json.h"
#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "vylog/formatter.h"

namespace pc::clientlogsts {
namespace {

// Deeper JSON is masked by its pairs, as text: walking it recurses once per level.
constexpr int kMaxJSONDepth = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Form data, addresses and the like, also inside a JSON string: the value of each sensitive pair
// and the secrets of each address masked, as the process log's payloads are. Words that only name
// a key stay as they are.
bool MaskPairs(std::string& text) {
  bool changed = false;
  if (logutil::HoldsAddress(text)) {
    std::string masked;
    changed = logutil::MaskAddressSecrets(text, masked);
    if (changed) text = std::move(masked);
  }
  if (!logutil::MentionsSensitiveKey(text)) return changed;
  std::string masked = logutil::MaskSensitivePairs(text, text.size()).text;
  if (masked == text) return changed;
  text = std::move(masked);
  return true;
}

// A text holding one JSON object or array, with its sensitive members masked at any depth (an
// object or array under a sensitive key replaced whole) and pairs inside its strings masked. When
// something was masked the text is written again, compact with sorted keys; otherwise it stays as
// it was. None for a text that is no such JSON.
std::optional<std::string> MaskedJSONText(const std::string& text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return std::nullopt;
  std::string repaired;
  const std::string_view valid = logutil::RepairForJSON(trimmed, repaired);
  bool masked = false;
  // No budget to cut to: every member and string is kept whole.
  auto value = logutil::DecodeBounded(
      valid, 2 * valid.size() + 16, kMaxJSONDepth,
      [&masked](std::string_view key) {
        const bool sensitive = logutil::isSensitiveKey(key);
        masked = masked || sensitive;
        return sensitive;
      },
      logutil::kMask, [&masked](std::string& s) { masked = MaskPairs(s) || masked; });
  if (!value) return std::nullopt;
  if (!masked) return text;
  std::string out;
  if (vylog::AppendJSON(out, *value)) return std::nullopt;
  return out;
}

std::string MaskedText(const std::string& text) {
  if (auto json = MaskedJSONText(text)) return std::move(*json);
  std::string out = text;
  MaskPairs(out);
  return out;
}

void MaskMembers(nlohmann::json& value, int depth) {
  if (value.is_string()) {
    value = MaskedText(value.get_ref<const std::string&>());
    return;
  }
  if (!value.is_object() && !value.is_array()) return;
  if (depth >= kMaxJSONDepth) {
    value = std::string(logutil::kMask);
    return;
  }
  if (value.is_array()) {
    for (auto& element : value) MaskMembers(element, depth + 1);
    return;
  }
  for (auto& [member, inner] : value.items()) {
    if (logutil::isSensitiveKey(member)) {
      inner = std::string(logutil::kMask);
    } else {
      MaskMembers(inner, depth + 1);
    }
  }
}

}  // namespace

std::string ShippedFieldText(std::string_view key, const nlohmann::json& value) {
  if (logutil::isSensitiveKey(key)) return std::string(logutil::kMask);
  if (value.is_string()) return MaskedText(value.get_ref<const std::string&>());
  if (value.is_object() || value.is_array()) {
    nlohmann::json masked = value;
    MaskMembers(masked, 0);
    return vylog::VText(masked);
  }
  return vylog::VText(value);
}

}  // namespace pc::clientlogsts
