#include "internal/interaction/ws_url.h"

#include <charconv>
#include <optional>

#include "tools/text/text.h"

namespace pc::interaction {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes query escaping ("+" is a blank); none for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails it, while "%41"
      // passes and yields 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on "&" and the first "=" before unescaping, so an escaped separator stays part of its key
// or value. In "a=1&&b" the empty middle pair is skipped and b gets an empty value.
platform::Query ParseQuery(std::string_view raw) {
  platform::Query q;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    std::string_view pair = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto key = QueryUnescape(pair.substr(0, eq));
      auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (key && value) q.emplace(std::move(*key), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return q;
}

errs::Error Invalid(std::string_view why) { return errs::New("invalid WebSocket address: " + std::string(why)); }

}  // namespace

std::string WsURL::HostHeader() const {
  // The host is kept without brackets, so a colon in it is the sign that they must be put back:
  // "::1" with explicit port 8080 gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicitPort) h += ":" + std::to_string(port);
  return h;
}

std::string WsURL::Target() const {
  std::string t = path;
  if (!query.empty()) t += "?" + platform::EncodeQuery(query);
  return t;
}

std::string WsURL::String() const { return scheme + "://" + HostHeader() + Target(); }

std::expected<WsURL, errs::Error> ParseWsURL(std::string_view address) {
  WsURL u;
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::unexpected(Invalid("missing scheme"));
  u.scheme = text::ToLowerAscii(address.substr(0, sep));
  if (u.scheme != "ws" && u.scheme != "wss") return std::unexpected(Invalid("scheme is not ws or wss"));
  std::string_view rest = address.substr(sep + 3);
  // Cut before the authority is measured, so that a "/" or "?" inside the fragment is not taken
  // for the start of the path or query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::unexpected(Invalid("user information is not allowed"));

  std::string_view portText;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(Invalid("unclosed IPv6 literal"));
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(Invalid("bad text after IPv6 literal"));
      portText = after.substr(1);
      u.explicitPort = true;
    }
  } else {
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      // A trailing colon, as in "h:", still counts as an explicit port; its empty text is then
      // refused below.
      portText = authority.substr(colon + 1);
      u.explicitPort = true;
      authority = authority.substr(0, colon);
    }
    u.host = std::string(authority);
  }
  if (u.host.empty()) return std::unexpected(Invalid("missing host"));
  if (u.explicitPort) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "80x".
    // The range check must come before the narrowing to 16 bits, where 65616 would turn into 80.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return std::unexpected(Invalid("bad port"));
    }
    u.port = static_cast<uint16_t>(value);
  } else {
    u.port = u.scheme == "wss" ? 443 : 80;
  }

  const size_t q = pathAndQuery.find('?');
  u.path = std::string(pathAndQuery.substr(0, q));
  if (u.path.empty()) u.path = "/";
  if (q != std::string_view::npos) u.query = ParseQuery(pathAndQuery.substr(q + 1));
  return u;
}

}  // namespace pc::interaction
