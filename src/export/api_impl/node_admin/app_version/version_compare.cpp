/*
 * Splits a version text at its dots into three unsigned numbers and orders two versions by the
 * first part that differs, so 2.10.3 is newer than 2.9.9.
 */
#include "export/api_impl/node_admin/app_version/version_compare.h"

#include <charconv>

namespace pc::api_impl::app_version {

std::optional<std::array<uint64_t, 3>> parseThreePartVersion(std::string_view text) {
  std::array<uint64_t, 3> parts{};
  size_t start = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dot = text.find('.', start);
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(start, last ? std::string_view::npos : dot - start);
    if (part.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // Stopping short of the end rejects "3a"; a part too large for uint64_t sets ec.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    start = dot + 1;
  }
  return parts;
}

int compareThreePartVersion(std::string_view a, std::string_view b) {
  const auto pa = parseThreePartVersion(a);
  const auto pb = parseThreePartVersion(b);
  if (!pa || !pb) return 0;
  for (size_t i = 0; i < pa->size(); ++i) {
    if ((*pa)[i] != (*pb)[i]) return (*pa)[i] < (*pb)[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace pc::api_impl::app_version
