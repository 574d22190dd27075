/*
 * Finds the parts of a message text that must survive translation and reduces them to a sorted
 * list. collectTranslateSpans gathers candidates from the mention list, the link and e-mail
 * patterns, the emoji tags and the system emoji scan, giving each a priority.
 * resolveTranslateOverlaps then sorts them and drops those that run into a span already kept.
 * Positions count UTF-16 units throughout, so spans from the different sources can be compared
 * directly.
 */
#include "export/api_impl/msg/translate/translate_spans.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export/api_impl/msg/translate/translate_patterns.h"
#include "export/api_impl/msg/translate/utf16_text.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_translate {
namespace {

constexpr int kPriorityAt = 4;
constexpr int kPriorityLink = 3;
constexpr int kPriorityEmoji = 2;
constexpr int kPrioritySysEmoji = 1;

constexpr char32_t kVariationSelector = 0xFE0F;
constexpr char32_t kZeroWidthJoiner = 0x200D;

bool isSkinTone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// A text member, or none when present with another kind (the whole list is then unreadable).
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // A missing or null member leaves the caller's default in place and still counts as read.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const nlohmann::json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    // A value such as 9223372036854775808 is refused here, since the cast would turn it negative.
    // A number with a fraction part, even 1.0, fails the integer test further down.
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

void addMatches(std::vector<PhSpan>& spans, std::string_view text, const re2::RE2& pattern, std::string_view type,
                int priority) {
  for (auto& m : utf16FindAll(text, pattern)) {
    if (m.length <= 0) continue;
    spans.push_back(PhSpan{m.start, m.length, std::string(type), std::move(m.text), {}, {}, priority});
  }
}

bool spansOverlap(const PhSpan& a, const PhSpan& b) {
  // Both ranges are half-open, so touching spans do not overlap: for [0,3) and [3,5) the second
  // test is 3 < 3, which is false.
  return a.start < b.start + b.length && b.start < a.start + a.length;
}

}  // namespace

std::vector<TranslateAtAccountInfo> parseTranslateAtList(std::string_view text) {
  if (text::IsBlank(text)) return {};
  const auto j = jsonx::ParseTree<nlohmann::json>(text);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<TranslateAtAccountInfo> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    TranslateAtAccountInfo m;
    // A null entry becomes a mention with length 0, which keeps its place in the list and is
    // skipped later by collectTranslateSpans.
    if (item.is_null()) {
      out.push_back(m);
      continue;
    }
    // One unreadable entry discards the whole list, including the mentions already read.
    if (!item.is_object()) return {};
    if (!readText(item, "nickName", m.nickName) || !readText(item, "accountId", m.accountId) ||
        !readInt(item, "start", m.start) || !readInt(item, "length", m.length)) {
      return {};
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string marshalTranslateAtList(const std::vector<TranslateAtAccountInfo>& mentions) {
  // The ordered type writes the members in the order given here; the plain json type would sort
  // them by name.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& m : mentions) {
    arr.push_back({{"nickName", m.nickName}, {"accountId", m.accountId}, {"start", m.start}, {"length", m.length}});
  }
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
  // throw.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool isEmojiBase(char32_t cp) { return (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x10000 && cp <= 0x10FFFF); }

// Decodes the text into characters with their byte offsets first, so that the scan can look ahead,
// while pos counts UTF-16 units. A sequence is taken greedily: U+1F468 U+200D U+1F469 takes 2 + 1
// + 2 units and gives the single span [0,5).
std::vector<SysEmojiIndex> utf16FindSysEmojiIndex(std::string_view text) {
  if (text.empty() || !isValidUtf8(text)) return {};
  struct Char {
    char32_t cp;
    size_t byte;
    size_t bytes;
  };
  std::vector<Char> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t cp = jsonx::utf8::Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, &len);
    chars.push_back({cp, i, len});
    i += len;
  }
  auto units = [](char32_t cp) -> int64_t { return cp >= 0x10000 ? 2 : 1; };
  std::vector<SysEmojiIndex> out;
  int64_t pos = 0;
  for (size_t i = 0; i < chars.size();) {
    if (!isEmojiBase(chars[i].cp)) {
      pos += units(chars[i].cp);
      ++i;
      continue;
    }
    const size_t first = i;
    const int64_t start = pos;
    auto take = [&] {
      pos += units(chars[i].cp);
      ++i;
    };
    take();
    if (i < chars.size() && chars[i].cp == kVariationSelector) take();
    // A skin tone is itself a base for isEmojiBase. Without this step U+1F44D U+1F3FD would give
    // two spans, [0,2) and [2,4), instead of the one span [0,4).
    if (i < chars.size() && isSkinTone(chars[i].cp)) take();
    // A joiner is taken only together with a base after it; a trailing joiner stays ordinary text.
    // Testing i + 1 first keeps the look-ahead inside the list.
    while (i + 1 < chars.size() && chars[i].cp == kZeroWidthJoiner && isEmojiBase(chars[i + 1].cp)) {
      take();
      take();
      if (i < chars.size() && chars[i].cp == kVariationSelector) take();
      if (i < chars.size() && isSkinTone(chars[i].cp)) take();
    }
    const size_t byteEnd = i < chars.size() ? chars[i].byte : text.size();
    out.push_back({start, pos, std::string(text.substr(chars[first].byte, byteEnd - chars[first].byte))});
  }
  return out;
}

std::vector<PhSpan> collectTranslateSpans(std::string_view rawText, std::string_view atListText,
                                          const std::vector<std::string>& emojiTags) {
  if (rawText.empty()) return {};
  // Mentions, links, e-mail addresses and tags are all located in this repaired copy, so that
  // their positions agree even when the raw text has invalid bytes.
  const std::string text = validUtf8(rawText);
  std::vector<PhSpan> spans;

  const std::u16string units = toUtf16(text);
  const auto size = static_cast<int64_t>(units.size());
  for (auto& m : parseTranslateAtList(atListText)) {
    if (m.start < 0 || m.length <= 0 || m.start >= size) continue;
    // Comparing with size - m.start avoids adding a huge length to the start, which could
    // overflow. With size 10, start 8 and length 5, 5 > 2 holds, so the end is 10 and the origin
    // covers two units.
    const int64_t end = m.length > size - m.start ? size : m.start + m.length;
    std::string origin = fromUtf16(std::u16string_view(units).substr(static_cast<size_t>(m.start),
                                                                      static_cast<size_t>(end - m.start)));
    if (origin.empty()) continue;
    // The length stays as the host gave it: a mention running past the end still covers the rest.
    spans.push_back(PhSpan{m.start, m.length, std::string(kSpanAt), std::move(origin), std::move(m.accountId),
                           std::move(m.nickName), kPriorityAt});
  }

  addMatches(spans, text, linkPattern(), kSpanUrl, kPriorityLink);
  addMatches(spans, text, emailPattern(), kSpanEmail, kPriorityLink);

  std::set<std::string, std::less<>> tags;
  for (const auto& t : emojiTags) {
    if (!t.empty()) tags.insert(t);
  }
  if (!tags.empty()) {
    for (auto& m : utf16FindAll(text, bracketPattern())) {
      // A bracketed piece is protected only when its whole text equals one of the given tags;
      // otherwise it gets no span.
      if (m.length <= 0 || !tags.contains(m.text)) continue;
      spans.push_back(PhSpan{m.start, m.length, std::string(kSpanEmoji), std::move(m.text), {}, {}, kPriorityEmoji});
    }
  }

  // This scan reads the raw text and finds nothing if that holds an invalid byte; the other kinds
  // are still found in the repaired copy.
  for (auto& e : utf16FindSysEmojiIndex(rawText)) {
    if (e.end <= e.start) continue;
    spans.push_back(
        PhSpan{e.start, e.end - e.start, std::string(kSpanSysEmoji), std::move(e.emoji), {}, {}, kPrioritySysEmoji});
  }
  return resolveTranslateOverlaps(std::move(spans));
}

// An earlier start wins whatever the priorities are; priority decides only between spans with the
// same start. A link at [0,20) therefore drops a mention at [5,8), while a mention at [0,5) drops
// a link at [0,20).
std::vector<PhSpan> resolveTranslateOverlaps(std::vector<PhSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const PhSpan& a, const PhSpan& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.length > b.length;
  });
  // Kept spans of positive length do not overlap and are sorted, so their ends rise: a new span
  // can only overlap the last of them. A kept span without length overlaps nothing that starts
  // at or after it.
  std::vector<PhSpan> kept;
  // Needed for correctness, not just speed: lastPositive points into this vector, and a
  // reallocation during push_back would leave it dangling.
  kept.reserve(spans.size());
  const PhSpan* lastPositive = nullptr;
  for (auto& s : spans) {
    if (lastPositive && spansOverlap(*lastPositive, s)) continue;
    kept.push_back(std::move(s));
    if (kept.back().length > 0) lastPositive = &kept.back();
  }
  return kept;
}

std::string summarizeTranslateSpans(const std::vector<PhSpan>& spans) {
  int at = 0, url = 0, email = 0, emoji = 0, sys = 0;
  std::string list;
  for (const auto& s : spans) {
    if (s.type == kSpanAt) ++at;
    else if (s.type == kSpanUrl) ++url;
    else if (s.type == kSpanEmail) ++email;
    else if (s.type == kSpanEmoji) ++emoji;
    else if (s.type == kSpanSysEmoji) ++sys;
    if (!list.empty()) list += ' ';
    // Doubled braces print as single ones in fmt. A span of an unknown type is listed here but
    // adds to none of the counts.
    list += fmt::format("{{type={} start={} length={}}}", s.type, s.start, s.length);
  }
  return fmt::format("at={} url={} email={} emoji={} sys_emoji={} [{}]", at, url, email, emoji, sys, list);
}

}  // namespace pc::api_impl::msg_translate
