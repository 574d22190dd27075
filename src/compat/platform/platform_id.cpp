#include "compat/platform/platform_id.h"

#include <array>
#include <optional>
#include <string>

#include "compat/platform/strings.h"
#include "tools/jsonx/jsonx.h"

namespace pc::platform {
namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 12> kTable = {{
    {"IOS", 1}, {"Android", 2}, {"Windows", 3}, {"OSX", 4}, {"Web", 5}, {"MiniWeb", 6},
    {"Linux", 7}, {"APad", 8}, {"IPad", 9}, {"Admin", 10}, {"HarmonyOS", 11}, {"Bot", 12},
}};

constexpr std::array<std::pair<std::string_view, int32_t>, 15> kAliases = {{
    {"ios", 1}, {"iphone", 1}, {"ipad", 9}, {"android", 2}, {"windows", 3}, {"win", 3}, {"osx", 4}, {"mac", 4},
    {"macos", 4}, {"darwin", 4}, {"web", 5}, {"linux", 7}, {"harmony", 11}, {"harmonyos", 11}, {"bot", 12},
}};

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Padded URL-safe base64 (the input already padded to a multiple of four).
std::optional<std::string> DecodeBase64Url(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=') {
        if (i + 4 != in.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;
      v[k] = Base64UrlValue(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

struct TokenClaims {
  int64_t pid = 0;
  PC_JSONX_FIELDS(TokenClaims, PC_JX(pid))
};

}  // namespace

int32_t ResolvePlatformID(std::string_view name) {
  name = TrimSpace(name);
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
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return {0, false};
  std::string middle(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (middle.empty()) return {0, false};
  while (middle.size() % 4 != 0) middle += '=';
  auto payload = DecodeBase64Url(middle);
  if (!payload) return {0, false};
  TokenClaims claims;
  if (jsonx::Read(*payload, claims) || claims.pid <= 0 || claims.pid > INT32_MAX) return {0, false};
  return {static_cast<int32_t>(claims.pid), true};
}

}  // namespace pc::platform
