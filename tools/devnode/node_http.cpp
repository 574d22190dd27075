/*
 * Looks up headers, decodes query strings and builds JSON answers for the route handlers;
 * QueryPairs splits the raw query and passes each half to FormDecode.
 */
#include "tools/devnode/node_http.h"

#include <algorithm>
#include <cctype>

namespace pc::devnode {

std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because std::equal reads as many characters from name as the
    // key has.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

// A % without two hex digits after it is kept as it stands: "5%" stays "5%", while "%41" becomes
// "A".
std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> NodeRequest::QueryPairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    // Split before decoding, so an encoded %26 or %3D stays inside its key or value. "a&b=" gives
    // two keys with empty values.
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      size_t eq = part.find('=');
      out.emplace_back(FormDecode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : FormDecode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

NodeResponse NodeResponse::Json(int status, std::string body) {
  NodeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

}  // namespace pc::devnode
