/*
 * Orders version texts by number rather than by character, so "1.10" is newer than "1.9".
 * compareVersions cuts both texts at the dots and turns the pieces into integers pair by pair; the
 * first unequal pair decides. The pieces are views into the caller's text, which must stay alive
 * meanwhile.
 */
#include "export/api_impl/node_admin/system_calls/version_compare.h"

#include <charconv>
#include <vector>

namespace pc::api_impl::system_calls {
namespace {

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

int64_t versionComponent(std::string_view component) {
  if (component.starts_with('v')) component.remove_prefix(1);
  // A "+" sign is accepted as "-" is; from_chars reads only the latter.
  if (component.starts_with('+')) {
    component.remove_prefix(1);
    // Without this, "+-5" would lose its plus and be read as -5.
    if (component.starts_with('-')) return 0;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(component.data(), component.data() + component.size(), value);
  // A parse that stops early counts as 0 as a whole: "3-beta" is 0, not 3.
  if (component.empty() || ec != std::errc() || end != component.data() + component.size()) return 0;
  return value;
}

int compareVersions(std::string_view current, std::string_view target) {
  const auto a = splitDots(current);
  const auto b = splitDots(target);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int64_t x = i < a.size() ? versionComponent(a[i]) : 0;
    const int64_t y = i < b.size() ? versionComponent(b[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace pc::api_impl::system_calls
