/*
 * Writes log lines straight to the standard error descriptor, without a stream buffer, and
 * composes their texts. The texts may come with or without a final newline, as LogLine evens that
 * out.
 */
#include "glancer/preview/log_lines.h"

#include <unistd.h>

#include <cerrno>

namespace glancer {

void LogLine(std::string_view text) {
  std::string line(text);
  // The newline joins the text in one buffer so that both go out in the same write call.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a broken standard error
    // After a short write the loop sends the rest: if 10 of 25 bytes went out, 15 are left.
    data += n;
    left -= static_cast<size_t>(n);
  }
}

namespace lines {

std::string Start(const std::string& path, const std::optional<std::string>& title, bool remove) {
  // A path "/tmp/a.png" without a title, to be removed, gives "/tmp/a.png|(null)|1".
  return path + "|" + title.value_or("(null)") + "|" + (remove ? "1" : "0") + "\n";
}

std::string Received(const std::string& path) { return "rcv rcv filepath=" + path + "\n"; }

std::string PreviewPath(const std::string& path) { return "preview path:" + path; }

std::string WindowWillClose(const std::string& notificationDescription) {
  return "windowWillClose:" + notificationDescription;
}

std::string Removed(const std::string& path, std::string_view outcome) {
  return "remove:" + path + "," + std::string(outcome);
}

std::string Kept(const std::string& path) { return "do not need emove:" + path; }

std::string IgnoredAllowedFolder(const std::string& folder) {
  return "allowed folder ignored:" + folder + ",it is / or holds the home folder";
}

}  // namespace lines
}  // namespace glancer
