// The command line the host starts the program with: glancer <path> [<title> [<remove>]].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glancer {

struct CommandLine {
  std::optional<std::string> filePath;  // none without arguments: nothing is shown
  std::optional<std::string> fileName;  // window title; none means the path's last component
  bool removeWhenClose = true;          // the file goes with its window unless told otherwise
};

// `argv[0]` is the program; arguments after the third are ignored.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The host writes the remove flag the way its own platform reads text as a boolean: after leading
// white space, an optional sign and leading zeros, Y, y, T, t or a digit 1 to 9 means true.
bool BoolValue(std::string_view text);

// The last component of a path, trailing slashes ignored: "/a/b.png" gives "b.png", "/a/dir/"
// gives "dir" and "/" stays "/".
std::string LastPathComponent(std::string_view path);

}  // namespace glancer
