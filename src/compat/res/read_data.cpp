#include "compat/res/read_data.h"

#include <memory>
#include <string>

#include "compat/res/embedded.h"
#include "tools/text/text.h"

namespace pc::res {

const errs::Error& ErrNotFound() {
  // Never destroyed: tasks still running while the process exits compare errors against it.
  static const auto* e = new errs::Error(std::make_shared<const errs::ErrorString>("res: file does not exist"));
  return *e;
}

bool IsPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "..") return false;
    start = end + 1;
  }
  return true;
}

std::expected<std::string_view, errs::Error> ReadData(std::string_view resType, std::string_view name) {
  const std::string trimmed = text::Trimmed(name);
  if (trimmed.empty()) return std::unexpected(errs::New("resTag empty"));
  std::string path;
  if (resType == "emoji") {
    path = "emoji/" + trimmed;
    if (!path.ends_with(".svg")) path += ".svg";
  } else if (resType == "image") {
    path = "image/" + trimmed;
  } else if (resType == "theme") {
    path = "theme/" + trimmed;
    if (!path.ends_with(".json")) path += ".json";
  } else {
    return std::unexpected(errs::New("unsupported resType: " + std::string(resType)));
  }
  // The set's paths are plain; a name that climbs or skips elements could only reach another
  // file through normalising, which this reader never does.
  if (!IsPlainRelativePath(path)) return std::unexpected(ErrNotFound());
  auto found = Find(path);
  if (!found) return std::unexpected(ErrNotFound());
  return *found;
}

}  // namespace pc::res
