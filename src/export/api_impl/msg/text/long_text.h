// Texts too long for the service go out as a text file: a text (or its origin text) of more than
// 4096 characters becomes a file message whose file holds the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_text {

// Texts longer than this many characters (code points) are sent as a file, not as text.
inline constexpr size_t kLongTextLimit = 4096;

// Unicode code points of UTF-8 text (continuation bytes are not counted).
size_t countCharacters(std::string_view text);

// A text message (1 or 31) whose longer text (the origin only when strictly longer) has more than
// kLongTextLimit characters becomes a file message (6) holding that text; its text element,
// translation and mentions go. Anything else is left as it is. 50126 "err_file_local" when the
// file cannot be written (the message is then unchanged).
errs::Error convertLongTextToFileIfNeeded(vymodel::Message& msg);

// The file name shown for a long text of `characters` characters ("4097 characters.txt").
std::string longTextFileName(size_t characters);

// "<name>_longtext.txt" in the media temporary directory, named after the message id by the
// temporary-name rule; an error when the directory has no usable root.
std::expected<std::string, errs::Error> longTextTempPath(std::string_view msgId);

struct LongTextFile {
  std::string path;
  int64_t size = 0;
};
// Writes `text` (UTF-8) to the long-text file of `msgId`: directory 0755, file 0644.
std::expected<LongTextFile, errs::Error> writeLongTextTempFile(std::string_view msgId, std::string_view text);

}  // namespace pc::api_impl::msg_text
