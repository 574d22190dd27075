/*
 * Maps the positional arguments onto the path, title and remove flag, leaving the defaults for
 * whatever is absent.
 */
#include "glancer/preview/command_line.h"

namespace glancer {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return line;
  line.filePath = argv[1];
  if (argc >= 3) line.fileName = argv[2];
  if (argc >= 4) line.removeWhenClose = BoolValue(argv[3]);
  return line;
}

bool BoolValue(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\n\r\v\f");
  if (i == std::string_view::npos) return false;
  // Just one sign is skipped, so "--1" is false. " -007" skips to the 7 and is true, while "+0"
  // runs off the end and is false.
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string LastPathComponent(std::string_view path) {
  const size_t end = path.find_last_not_of('/');
  // No character but slashes: "///" gives "/", an empty path stays empty.
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  const std::string_view trimmed = path.substr(0, end + 1);
  const size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace glancer
