#include "compat/platform/query.h"

#include "compat/platform/strings.h"

namespace pc::platform {

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string MaskURLSecrets(std::string_view url) {
  auto qpos = url.find('?');
  if (qpos == std::string_view::npos) return std::string(url);
  auto hpos = url.find('#', qpos);
  std::string_view query = url.substr(qpos + 1, hpos == std::string_view::npos ? std::string_view::npos : hpos - qpos - 1);
  std::string out(url.substr(0, qpos + 1));
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find_first_of("&;", start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = pair.find('=');
    std::string key = ToLowerAscii(pair.substr(0, eq));
    if (eq != std::string_view::npos && (key == "atk" || key == "identifytoken")) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += query[amp];
    start = amp + 1;
  }
  if (hpos != std::string_view::npos) out.append(url.substr(hpos));
  return out;
}

}  // namespace pc::platform
