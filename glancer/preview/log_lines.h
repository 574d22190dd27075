// The log lines of the preview program. The host reads the program's standard error and relies on
// these texts word for word (including the misspelt "emove" of the kept-file line), so every text
// is made here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glancer {

// Writes one line to standard error with a single write, so lines of the start-up task, the
// watcher and the main thread never interleave. A newline is added unless the text ends with one.
void LogLine(std::string_view text);

namespace lines {

inline constexpr std::string_view kFilepathNull = "filepath null";
inline constexpr std::string_view kPreviewClosed = "ZQPFileQuickLook,preview closed";
inline constexpr std::string_view kWillTerminate = "ZQPFileQuickLook,WillTerminate";
inline constexpr std::string_view kRemoveSucceeded = "success";
inline constexpr std::string_view kRemoveRefused = "refused: outside the allowed folders";

// "<path>|<title>|<0 or 1>\n"; an absent title prints as "(null)".
std::string Start(const std::string& path, const std::optional<std::string>& title, bool remove);
std::string Received(const std::string& path);
std::string PreviewPath(const std::string& path);
std::string WindowWillClose(const std::string& notificationDescription);
// `outcome` is kRemoveSucceeded, kRemoveRefused or the description of the failure.
std::string Removed(const std::string& path, std::string_view outcome);
std::string Kept(const std::string& path);
// A folder the environment allows deletions in that is "/" or holds the home directory.
std::string IgnoredAllowedFolder(const std::string& folder);

}  // namespace lines
}  // namespace glancer
