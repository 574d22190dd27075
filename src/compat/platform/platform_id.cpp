/*
 * Turns platform names into numeric identifiers and reads such an identifier out of an access
 * token. Name lookup has a web fallback, while token parsing reports failure through its flag.
 */
#include "compat/platform/platform_id.h"

#include <array>
#include <optional>
#include <string>

#include "compat/platform/strings.h"
#include "tools/base64/base64.h"
#include "tools/jsonx/jsonx.h"

namespace pc::platform {
namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 12> kTable = {{
    {"IOS", 1}, {"Android", 2}, {"Windows", 3}, {"OSX", 4}, {"Web", 5}, {"MiniWeb", 6},
    {"Linux", 7}, {"APad", 8}, {"IPad", 9}, {"Admin", 10}, {"HarmonyOS", 11}, {"Bot", 12},
}};

// Keys must be lower case, since they are compared with the lowered name.
constexpr std::array<std::pair<std::string_view, int32_t>, 15> kAliases = {{
    {"ios", 1}, {"iphone", 1}, {"ipad", 9}, {"android", 2}, {"windows", 3}, {"win", 3}, {"osx", 4}, {"mac", 4},
    {"macos", 4}, {"darwin", 4}, {"web", 5}, {"linux", 7}, {"harmony", 11}, {"harmonyos", 11}, {"bot", 12},
}};

struct TokenClaims {
  int64_t pid = 0;
  PC_JSONX_FIELDS(TokenClaims, PC_JX(pid))
};

}  // namespace

int32_t ResolvePlatformID(std::string_view name) {
  name = TrimSpace(name);
  // Three passes from strict to loose: "OSX" matches here, "osx" in the second pass, and "Mac" as
  // the alias "mac", all giving 4.
  for (auto [n, id] : kTable) {
    if (n == name) return id;
  }
  std::string lower = ToLowerAscii(name);
  for (auto [n, id] : kTable) {
    if (ToLowerAscii(n) == lower) return id;
  }
  for (auto [n, id] : kAliases) {
    if (n == lower) return id;
  }
  return kPlatformWeb;
}

std::pair<int32_t, bool> ParseAccessTokenPlatformID(std::string_view token) {
  token = TrimSpace(token);
  auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return {0, false};
  auto dot2 = token.find('.', dot1 + 1);
  // A token must have exactly three parts, so a missing second dot or a third one is refused.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return {0, false};
  // Token parts come without base64 padding, so "=" is added up to a multiple of four: 22
  // characters become 24.
  std::string middle(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (middle.empty()) return {0, false};
  while (middle.size() % 4 != 0) middle += '=';
  auto payload = base64::Decode(middle, {.alphabet = base64::Alphabet::Url});
  if (!payload) return {0, false};
  TokenClaims claims;
  // Read yields an error when it fails. The upper bound is checked before the cast, which would
  // otherwise change a larger number.
  if (jsonx::Read(*payload, claims) || claims.pid <= 0 || claims.pid > INT32_MAX) return {0, false};
  return {static_cast<int32_t>(claims.pid), true};
}

}  // namespace pc::platform
