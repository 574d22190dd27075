/*
 * Swaps protected spans for numbered placeholders before a text goes to the translation service
 * and swaps them back in the answer. The table built while rewriting links the two halves: a
 * placeholder's number is its row's index, so restoring needs the table of that same rewrite.
 * Positions count UTF-16 units, while cutting the UTF-8 answer uses byte offsets, so the restore
 * keeps both in step. The remaining helpers tell whether anything is left to translate, list the
 * ranges to ignore and decode the service's answer.
 */
#include "export/api_impl/msg/translate/translate_placeholders.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "export/api_impl/msg/translate/translate_patterns.h"
#include "export/api_impl/msg/translate/utf16_text.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_translate {
namespace {

// The map points into the table, which must outlive it and stay unchanged. For a repeated index
// the first row is kept.
std::map<int64_t, const PhEntry*> tableByIndex(const std::vector<PhEntry>& table) {
  std::map<int64_t, const PhEntry*> out;
  for (const auto& e : table) out.emplace(e.index, &e);
  return out;
}

// Replacing from the last span to the first equals one forward pass when the spans follow each
// other without overlap; anything else (only possible for spans not collected here) is replaced
// one by one.
bool spansFollowEachOther(const std::vector<PhSpan>& sorted, int64_t size) {
  for (size_t i = 0; i < sorted.size(); ++i) {
    const PhSpan& s = sorted[i];
    if (s.start < 0 || s.start > size) return false;
    // Comparing the length with the room left avoids overflow in start + length: for size 10,
    // start 8 and length 5, 5 > 2 gives the end 10. Spans that merely touch still pass the test
    // below.
    const int64_t end = s.length <= 0 ? s.start : (s.length > size - s.start ? size : s.start + s.length);
    if (i + 1 < sorted.size() && end > sorted[i + 1].start) return false;
  }
  return true;
}

// [start, start+length) clipped to a text of `size` units.
std::pair<int64_t, int64_t> clipped(int64_t start, int64_t length, int64_t size) {
  const int64_t from = std::clamp<int64_t>(start, 0, size);
  // A negative start loses its part before the text: start -3 with length 5 gives [0, 2).
  const int64_t to = length <= 0 ? from : std::clamp<int64_t>(length > size - from ? size : start + length, from, size);
  return {from, to};
}

// Removed ranges (sorted, not overlapping) with the units removed before each.
class RemovedRanges {
 public:
  // Ranges must be added in ascending order without overlap, since before() searches them by
  // binary search and relies on the running total.
  void add(int64_t start, int64_t length) {
    ranges_.emplace_back(start, length);
    before_.push_back(total_);
    total_ += length;
  }
  bool empty() const { return ranges_.empty(); }
  // Units removed before `pos`.
  int64_t before(int64_t pos) const {
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), pos,
                               [](const std::pair<int64_t, int64_t>& r, int64_t p) { return r.first < p; });
    if (it == ranges_.begin()) return 0;
    const size_t i = static_cast<size_t>(it - ranges_.begin()) - 1;
    // A position inside a range counts only the units removed up to it. With ranges (2, 3) and
    // (10, 4), before(12) is 3 + min(4, 2) = 5.
    return before_[i] + std::min(ranges_[i].second, pos - ranges_[i].first);
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> ranges_;
  std::vector<int64_t> before_;
  int64_t total_ = 0;
};

}  // namespace

std::string translatePlaceholder(int64_t index) { return "[__ph_" + std::to_string(index) + "__]"; }

RewrittenText rewriteTranslatePlaceholders(std::string_view text, const std::vector<PhSpan>& spans) {
  RewrittenText out;
  if (spans.empty()) {
    out.text = validUtf8(text);
    return out;
  }
  std::vector<PhSpan> sorted(spans);
  // The stable sort keeps spans with equal starts in the order they were given, so their numbers
  // do not vary between runs.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PhSpan& a, const PhSpan& b) { return a.start < b.start; });
  out.table.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& s = sorted[i];
    // The index is the position after sorting, the same number both replacement paths below write
    // into the text.
    out.table.push_back(PhEntry{static_cast<int64_t>(i), s.type, s.origin, s.accountId, s.nickName});
  }

  const std::u16string units = toUtf16(text);
  const auto size = static_cast<int64_t>(units.size());
  if (spansFollowEachOther(sorted, size)) {
    std::u16string result;
    // Room for the longest usual case: a placeholder has 10 units with a one-digit number and 12
    // with three digits. Longer ones only cost a reallocation.
    result.reserve(units.size() + sorted.size() * 12);
    int64_t at = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
      const auto [from, to] = clipped(sorted[i].start, sorted[i].length, size);
      // `at` is the end of the previous span, and the check above ensures from >= at. For "hi
      // @team!" with a span at 3 of length 5, this copies "hi ", the placeholder follows, and the
      // tail "!" is added after the loop.
      result.append(units, static_cast<size_t>(at), static_cast<size_t>(from - at));
      result += toUtf16(translatePlaceholder(static_cast<int64_t>(i)));
      at = to;
    }
    result.append(units, static_cast<size_t>(at), std::u16string::npos);
    out.text = fromUtf16(result);
    return out;
  }
  std::u16string current = units;
  // Going from the last span to the first keeps the offsets of the earlier ones valid while the
  // text changes length. Clipping uses the current size because overlapping spans may have altered
  // it.
  for (size_t i = sorted.size(); i-- > 0;) {
    const auto [from, to] = clipped(sorted[i].start, sorted[i].length, static_cast<int64_t>(current.size()));
    current.replace(static_cast<size_t>(from), static_cast<size_t>(to - from),
                    toUtf16(translatePlaceholder(static_cast<int64_t>(i))));
  }
  out.text = fromUtf16(current);
  return out;
}

std::vector<TranslateIgnoreItem> buildPlaceholderIgnoreList(std::string_view rewritten,
                                                            const std::vector<PhEntry>& table) {
  if (rewritten.empty() || table.empty()) return {};
  const auto rows = tableByIndex(table);
  std::vector<TranslateIgnoreItem> out;
  // Positions are taken from the rewritten text, the one the service receives. The span at 3 in
  // "hi @team!" is therefore listed as start 3, length 10, not 5.
  for (const auto& m : utf16FindAll(validUtf8(rewritten), placeholderPattern())) {
    const auto index = parsePlaceholderIndexFromSubmatch(m.groups);
    if (!index || m.length <= 0) continue;
    auto row = rows.find(*index);
    // A placeholder the user typed has no row if its number is beyond the table. It is still
    // listed, without a type.
    out.push_back({m.start, m.length, row == rows.end() ? std::string() : row->second->type});
  }
  return out;
}

nlohmann::json ignoreListJSON(const std::vector<TranslateIgnoreItem>& items) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json j{{"start", item.start}, {"length", item.length}};
    if (!item.type.empty()) j["type"] = item.type;
    // The round trip through text turns the ordered object into the plain json type that the array
    // holds.
    arr.push_back(nlohmann::json::parse(j.dump()));
  }
  return arr;
}

bool shouldSkipTranslate(std::string_view rewritten) {
  std::string rest = validUtf8(rewritten);
  re2::RE2::GlobalReplace(&rest, placeholderPattern(), "");
  // "[__ph_0__] 12:30!" leaves " 12:30!" and is skipped. An empty remainder matches as well, so a
  // text made of placeholders alone is skipped too.
  return re2::RE2::FullMatch(rest, nothingToTranslatePattern());
}

std::optional<int64_t> parsePlaceholderIndexFromSubmatch(const std::vector<std::optional<std::string>>& groups) {
  for (const auto& g : groups) {
    if (!g || g->empty()) continue;
    int64_t value = 0;
    const char* end = g->data() + g->size();
    const auto [ptr, ec] = std::from_chars(g->data(), end, value);
    // The whole group must be a number that fits: "007" gives 7, while an overflowing one ends the
    // search without trying later groups.
    if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

RestoredTranslation restoreTranslateResult(std::string_view rawAnswer, const std::vector<PhEntry>& table) {
  const std::string answer = validUtf8(rawAnswer);
  const auto rows = tableByIndex(table);
  RestoredTranslation out;
  std::vector<TranslateAtAccountInfo> mentions;
  std::set<int64_t> noted;
  int64_t units = 0;  // UTF-16 length of out.text so far
  size_t copied = 0;
  // The loose pattern is needed because the service may change case or spacing inside a
  // placeholder. One that appears twice is restored twice, and a mention is then recorded for each
  // place.
  for (const auto& m : utf16FindAll(answer, loosePlaceholderPattern())) {
    const std::string_view between = std::string_view(answer).substr(copied, m.byteStart - copied);
    out.text += between;
    units += utf16Length(between);
    copied = m.byteEnd;
    const auto index = parsePlaceholderIndexFromSubmatch(m.groups);
    // The match has already been skipped by moving `copied`, so a number that cannot be read
    // simply disappears from the text and is not reported as a leftover.
    if (!index) continue;
    auto row = rows.find(*index);
    if (row == rows.end()) {
      if (noted.insert(*index).second) out.leftovers.push_back(*index);
      continue;
    }
    const PhEntry& e = *row->second;
    // Measured on the restored text, not on the placeholder. In "Hello [__ph_0__]!" with origin
    // "@team", the mention starts at 6 with length 5, and `units` then stands at 11.
    const int64_t length = utf16Length(e.origin);
    if (e.type == kSpanAt) mentions.push_back({e.nickName, e.accountId, units, length});
    out.text += e.origin;
    units += length;
  }
  out.text += std::string_view(answer).substr(copied);

  // Placeholder-like text may still be there (inside a restored piece): it goes, and the mentions
  // keep pointing at their own text.
  const auto stray = utf16FindAll(out.text, loosePlaceholderPattern());
  if (!stray.empty()) {
    RemovedRanges removed;
    std::string cleaned;
    cleaned.reserve(out.text.size());
    size_t at = 0;
    for (const auto& m : stray) {
      cleaned.append(out.text, at, m.byteStart - at);
      at = m.byteEnd;
      if (m.length > 0) removed.add(m.start, m.length);
    }
    cleaned.append(out.text, at, std::string::npos);
    out.text = std::move(cleaned);
    std::vector<TranslateAtAccountInfo> moved;
    for (auto& mention : mentions) {
      const int64_t start = mention.start - removed.before(mention.start);
      // Start and end are shifted separately, so a piece removed inside a mention shortens it.
      // Removing 10 units at 5 moves a mention at 20 of length 4 to 10 with the same length.
      const int64_t end = mention.start + mention.length - removed.before(mention.start + mention.length);
      if (end <= start) continue;  // the mention's whole text was removed
      mention.start = start;
      mention.length = end - start;
      moved.push_back(std::move(mention));
    }
    mentions = std::move(moved);
  }
  if (!mentions.empty()) out.atAccountInfoList = marshalTranslateAtList(mentions);
  return out;
}

PlatformTranslateData parsePlatformTranslateData(std::string_view data) {
  if (text::IsBlank(data)) return {};
  const auto j = jsonx::ParseTree<nlohmann::json>(data);
  if (j.is_discarded() || !j.is_object()) return {};
  PlatformTranslateData out;
  std::string* fields[] = {&out.result, &out.srcLang, &out.destLang};
  const char* keys[] = {"result", "srcLang", "destLang"};
  for (size_t i = 0; i < 3; ++i) {
    auto it = j.find(keys[i]);
    if (it == j.end() || it->is_null()) continue;
    // One field of the wrong type discards the whole answer, including fields already read,
    // whereas a missing or null field just stays empty.
    if (!it->is_string()) return {};
    *fields[i] = it->get<std::string>();
  }
  out.srcLang = text::Trimmed(out.srcLang);
  out.destLang = text::Trimmed(out.destLang);
  return out;
}

}  // namespace pc::api_impl::msg_translate
