/*
 * Pulls an address out of the host's parameters, splits it and decides whether it counts as a QR
 * address. checkQrcodeUrl drives the steps: qrAddressFromParams finds the text, splitAddress cuts
 * it into a decoded path and query pairs, and firstValue looks for the code. The code runs on its
 * inputs alone and keeps no state. Failures travel as empty optionals and end as a "valid": false
 * answer.
 */
#include "export/api_impl/space/invite_links/qr_address.h"

#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::invite_links {
namespace {

// -1 marks a character that is no hex digit; unescape relies on it to detect a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded ("+" as a blank when `plusIsBlank`); none for a broken escape.
std::optional<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must exist: in "%4" i + 2 is 2, equal to the size, so it is refused, while
      // "%41" has size 3 and passes.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The length of a leading "scheme:" (the colon excluded); 0 when the text has none; none when a
// colon comes first.
std::optional<size_t> schemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return i;
    }
    // Any other character before the colon means there is no scheme: in "/a:b" the slash ends the
    // search and the colon stays part of the path.
    if (!isSchemeChar(c, i == 0)) return 0;
  }
  return 0;
}

// "a=1&&b=2;c&d" gives ("a", "1") and ("d", ""): the empty piece and the one with a semicolon are
// skipped.
std::vector<std::pair<std::string, std::string>> splitQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A semicolon is no separator and makes the pair unreadable.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" splits, so "a=b=c" has the value "b=c". Without one the whole piece is
    // the name.
    const size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) continue;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// The first pair of that name wins even when its value is empty; an empty result therefore means
// missing or blank.
std::string firstValue(const SplitAddress& a, std::string_view name) {
  for (const auto& [n, v] : a.query) {
    if (n == name) return v;
  }
  return {};
}

}  // namespace

std::optional<SplitAddress> splitAddress(std::string_view address) {
  // Read as unsigned so that UTF-8 bytes above 0x7f do not turn negative and pass for control
  // characters.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  // The fragment goes first, so a "?" behind "#" never starts a query.
  std::string_view rest = address.substr(0, address.find('#'));
  std::string_view query;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const auto scheme = schemeLength(rest);
  if (!scheme) return std::nullopt;
  SplitAddress out;
  // Filled before the early return below, so an address without a path still carries its query.
  out.query = splitQuery(query);
  if (*scheme > 0) {
    rest.remove_prefix(*scheme + 1);
    // "scheme:opaque" has no path.
    if (rest.empty() || rest.front() != '/') return out;
  }
  // Drops the host: "//host/p" leaves "/p" and "//host" leaves an empty path.
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // A broken escape here rejects the whole address, whereas in the query it costs only its own
  // pair.
  auto path = unescape(rest, false);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

std::string qrAddressFromParams(std::string_view params) {
  const std::string trimmed = text::Trimmed(params);
  const auto decoded = jsonx::ParseTree<nlohmann::json>(trimmed);
  // A plain address does not decode as JSON, so it matches neither branch and is returned trimmed.
  if (decoded.is_string()) {
    std::string inner = text::Trimmed(decoded.get_ref<const std::string&>());
    if (!inner.empty()) return inner;
  } else if (decoded.is_object()) {
    auto it = decoded.find("url");
    if (it != decoded.end() && it->is_string()) {
      std::string inner = text::Trimmed(it->get_ref<const std::string&>());
      if (!inner.empty()) return inner;
    }
  }
  return trimmed;
}

nlohmann::ordered_json checkQrcodeUrl(std::string_view params) {
  const nlohmann::ordered_json invalid{{"valid", false}};
  const std::string address = qrAddressFromParams(params);
  if (address.empty()) return invalid;
  const auto split = splitAddress(address);
  if (!split) return invalid;
  std::string code = firstValue(*split, "qrCode");
  if (code.empty()) code = firstValue(*split, "qr_code");
  // Case-sensitive and on the decoded path only: "/a/qr/b" is valid, "/a/QR/b" is not, and a "qr"
  // in the host does not count.
  if (code.empty()) return nlohmann::ordered_json{{"valid", split->path.find("qr") != std::string::npos}};
  return nlohmann::ordered_json{{"valid", true}, {"qrCode", code}};
}

}  // namespace pc::api_impl::invite_links
