/*
 * Sorts media identifiers into local and uploaded by suffix alone, both tests trimming first so
 * that a blank identifier is neither.
 */
#include "pkg/platformobject/platformobject.h"

#include <array>

namespace pc::platformobject {
namespace {

constexpr std::array<std::string_view, 8> kLocalMediaSuffixes = {
    "-img-origin", "-img-thumb", "-img-large", "-video", "-snapshot", "-sound", "-file", "-folder"};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // A non-blank character was found above, so this search cannot fail.
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

bool IsLocalMediaObjectID(std::string_view id) {
  id = Trim(id);
  if (id.empty()) return false;
  for (auto suffix : kLocalMediaSuffixes) {
    // For example, " a1-video " is trimmed to "a1-video" and matches, while "a1-video-2" does not.
    if (id.ends_with(suffix)) return true;
  }
  return false;
}

bool IsUploadedObjectID(std::string_view id) {
  id = Trim(id);
  return !id.empty() && !IsLocalMediaObjectID(id);
}

}  // namespace pc::platformobject
