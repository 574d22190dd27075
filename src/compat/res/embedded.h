// Read-only access to the files compiled into the library from res/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::res {

// The bytes of an embedded file, by its path below res/ ("i18n/en-US.json"). A leading "res/"
// is accepted too. The view stays valid for the life of the process.
std::optional<std::string_view> Find(std::string_view path);

// The paths of every embedded file under a directory prefix ("emoji/"), sorted.
std::vector<std::string> List(std::string_view prefix);

}  // namespace pc::res
