// The pieces of a message text that the translation service must leave alone: mentions, links,
// e-mail addresses, emoji tags and system emoji. Positions and lengths are UTF-16 units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::api_impl::msg_translate {

inline constexpr std::string_view kSpanAt = "at";
inline constexpr std::string_view kSpanUrl = "url";
inline constexpr std::string_view kSpanEmail = "email";
inline constexpr std::string_view kSpanEmoji = "emoji";
inline constexpr std::string_view kSpanSysEmoji = "sys_emoji";

// One mention of the host's "atAccountInfoList".
struct TranslateAtAccountInfo {
  std::string nickName;
  std::string accountId;
  int64_t start = 0;
  int64_t length = 0;
  bool operator==(const TranslateAtAccountInfo&) const = default;
};

// A protected span; `priority` decides between overlapping spans (higher wins).
struct PhSpan {
  int64_t start = 0;
  int64_t length = 0;
  std::string type;
  std::string origin;  // the exact text the span covers
  std::string accountId;
  std::string nickName;
  int priority = 0;
};

struct SysEmojiIndex {
  int64_t start = 0;
  int64_t end = 0;  // exclusive
  std::string emoji;
  bool operator==(const SysEmojiIndex&) const = default;
};

// The mention list text; blank or anything but an array of mention records gives none.
std::vector<TranslateAtAccountInfo> parseTranslateAtList(std::string_view text);
// The JSON array text of the mentions.
std::string marshalTranslateAtList(const std::vector<TranslateAtAccountInfo>& mentions);

// U+2600–U+27BF and every character above U+FFFF.
bool isEmojiBase(char32_t cp);
// Each system emoji sequence (base, variation selector, skin tone, joined bases); none for an
// empty text or one that is not valid UTF-8.
std::vector<SysEmojiIndex> utf16FindSysEmojiIndex(std::string_view text);

// Every protected span of the text, overlaps resolved.
std::vector<PhSpan> collectTranslateSpans(std::string_view text, std::string_view atListText,
                                          const std::vector<std::string>& emojiTags);
// Sorted by start, then priority (higher first), then length (longer first); a span that
// overlaps one kept before it is dropped.
std::vector<PhSpan> resolveTranslateOverlaps(std::vector<PhSpan> spans);

// "at=%d url=%d email=%d emoji=%d sys_emoji=%d [{type=.. start=.. length=..} ...]": kinds and
// positions only, never the covered text.
std::string summarizeTranslateSpans(const std::vector<PhSpan>& spans);

}  // namespace pc::api_impl::msg_translate
