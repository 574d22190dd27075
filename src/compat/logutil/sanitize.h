// The log form of a request or response body: sensitive values masked, length bounded.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vylog/log_cut.h"

namespace pc::logutil {

inline constexpr std::string_view kMask = "***";
inline constexpr size_t kMaxPayloadLogBytes = vylog::kLogValueBytes;
inline constexpr std::string_view kTruncatedMark = vylog::kLogCutMarker;

// The one list of keys whose values never reach a log line.
std::span<const std::string_view> SensitiveKeys();

// True when `key`, trimmed of white space, equals a sensitive key without regard to letter case.
bool isSensitiveKey(std::string_view key);

// Trims the text. JSON (invalid UTF-8 read as U+FFFD): sensitive members masked at any depth,
// sensitive pairs inside strings masked, re-encoded compact with sorted keys. Any other text (form
// data, JSON nested too deep or cut off, plain text): the value of every sensitive pair masked; a
// text in which a sensitive key shows without a value that could be masked is replaced by
// "[withheld: <length> bytes]". The result is cut after 4096 bytes with "...(truncated)"
// appended. Never fails.
std::string SanitizePayload(std::string_view text);

// The same result, always through a decoded tree: the path SanitizePayload keeps for bodies its
// quicker walk of the parsed text leaves to it, and the measure that walk is held to.
std::string SanitizeByDecoding(std::string_view text);

// The masking every kept string of a logged JSON body gets: the sensitive pairs of form data,
// JSON of its own or a signed address inside it.
void MaskEmbeddedPairs(std::string& text);

// `text` cut after kMaxPayloadLogBytes bytes, with kTruncatedMark appended when cut.
std::string CutPayload(std::string text);

}  // namespace pc::logutil
