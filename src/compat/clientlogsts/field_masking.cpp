#include "compat/clientlogsts/field_masking.h"

#include <algorithm>
#include <cctype>

#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "vylog/formatter.h"

namespace pc::clientlogsts {
namespace {

// Values nested deeper than this are masked whole rather than walked.
constexpr int kMaxFieldDepth = 64;

bool ContainsFolded(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// Whether the text may hold a sensitive pair: any sensitive key in any letter case, or an encoded
// form of one.
bool MayHoldSecret(std::string_view text) {
  if (logutil::MentionsSensitiveKey(text)) return true;
  const auto keys = logutil::SensitiveKeys();
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return ContainsFolded(text, key); });
}

void MaskText(std::string& text) {
  if (MayHoldSecret(text)) text = logutil::MaskSensitivePairs(text, text.size()).text;
}

void MaskMembers(nlohmann::json& value, int depth) {
  if (value.is_string()) {
    MaskText(value.get_ref<std::string&>());
    return;
  }
  if (!value.is_object() && !value.is_array()) return;
  if (depth >= kMaxFieldDepth) {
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
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    MaskText(text);
    return text;
  }
  if (value.is_object() || value.is_array()) {
    nlohmann::json masked = value;
    MaskMembers(masked, 0);
    return vylog::VText(masked);
  }
  return vylog::VText(value);
}

}  // namespace pc::clientlogsts
