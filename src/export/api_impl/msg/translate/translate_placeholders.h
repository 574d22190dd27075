// The text sent to the translation service has each protected span replaced by a numbered
// placeholder "[__ph_N__]"; the service is told where they are, and its answer gets the spans back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "export/api_impl/msg/translate/translate_spans.h"

namespace pc::api_impl::msg_translate {

// One row of the placeholder table.
struct PhEntry {
  int64_t index = 0;
  std::string type;
  std::string origin;
  std::string accountId;
  std::string nickName;
};

struct RewrittenText {
  std::string text;
  std::vector<PhEntry> table;
};
// Spans numbered 0, 1, ... by start; each replaced, from the last to the first, by its placeholder
// (its end clipped at the text's end). Without spans the text comes back as it was (as valid UTF-8).
RewrittenText rewriteTranslatePlaceholders(std::string_view text, const std::vector<PhSpan>& spans);
// "[__ph_N__]" for span N.
std::string translatePlaceholder(int64_t index);

// A range the service must leave alone.
struct TranslateIgnoreItem {
  int64_t start = 0;
  int64_t length = 0;
  std::string type;  // left out of the JSON when empty
  bool operator==(const TranslateIgnoreItem&) const = default;
};
std::vector<TranslateIgnoreItem> buildPlaceholderIgnoreList(std::string_view rewritten, const std::vector<PhEntry>& table);
nlohmann::json ignoreListJSON(const std::vector<TranslateIgnoreItem>& items);

// True when nothing but placeholders, digits, punctuation and separators is left.
bool shouldSkipTranslate(std::string_view rewritten);

// The first group that took part and is not empty, read as a decimal number (leading zeros
// allowed); none when it does not fit 64 bits or no group qualifies.
std::optional<int64_t> parsePlaceholderIndexFromSubmatch(const std::vector<std::optional<std::string>>& groups);

struct RestoredTranslation {
  std::string text;
  std::string atAccountInfoList;  // "" without mentions
  std::vector<int64_t> leftovers;  // placeholder numbers without a table row, first appearance order
};
// The service's answer with every placeholder it kept replaced by its span and the mentions at
// their places in the result. Placeholder-like text still left afterwards is removed, and the
// mentions after it move left by what was removed.
RestoredTranslation restoreTranslateResult(std::string_view answer, const std::vector<PhEntry>& table);

struct PlatformTranslateData {
  std::string result;
  std::string srcLang;   // trimmed
  std::string destLang;  // trimmed
};
// The platform answer's data {"result","srcLang","destLang"}; all empty when it does not decode.
PlatformTranslateData parsePlatformTranslateData(std::string_view data);

}  // namespace pc::api_impl::msg_translate
