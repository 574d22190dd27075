/*
 * Turns the spellings of a log-store endpoint into an address to connect to. endpointHostPort
 * trims the text, puts a scheme in front when there is none, lets UrlHost cut out the host and
 * then adds the default port. SplitHostPort takes such an address apart, while normalizeEndpoint
 * only strips white space and schemes. Failures come back as error values.
 */
#include "compat/clientlogsts/endpoint.h"

#include <algorithm>

#include "tools/text/text.h"

namespace pc::clientlogsts {
namespace {

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The authority of an absolute URL, checked the way a URL parser would.
std::expected<std::string, errs::Error> UrlHost(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') {
      return std::unexpected(errs::New("parse " + Quoted(url) + ": invalid character in URL"));
    }
  }
  const size_t scheme_end = url.find("://");
  // The URL must hold "://", which endpointHostPort makes sure of; the 3 skips those characters.
  std::string_view rest = url.substr(scheme_end + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Drops user information up to the last '@': "a:b@host:80" becomes "host:80", so the colon
  // before it is not taken for a port.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port must be digits; a bracketed IPv6 host keeps its colons.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) &&
      !IsDigits(authority.substr(colon + 1))) {
    return std::unexpected(errs::New("parse " + Quoted(url) + ": invalid port " +
                                     Quoted(authority.substr(colon)) + " after host"));
  }
  if (!authority.empty()) return std::string(authority);
  if (size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  return std::string(path);
}

}  // namespace

std::expected<std::string, errs::Error> endpointHostPort(std::string_view endpoint) {
  const std::string trimmed = text::Trimmed(endpoint);
  if (trimmed.empty()) return std::unexpected(errs::New("empty endpoint"));
  const std::string url = trimmed.find("://") == std::string::npos ? "https://" + trimmed : trimmed;
  auto host = UrlHost(url);
  if (!host) return host;
  if (host->empty()) return std::unexpected(errs::New("no host in endpoint " + Quoted(trimmed)));
  if (host->find(':') != std::string::npos) return host;
  return *host + ":443";
}

std::string normalizeEndpoint(std::string_view endpoint) {
  std::string_view e = text::TrimSpace(endpoint);
  if (e.starts_with("https://")) e.remove_prefix(8);
  if (e.starts_with("http://")) e.remove_prefix(7);
  return std::string(e);
}

std::expected<HostPort, errs::Error> SplitHostPort(std::string_view hp) {
  auto missing = [&] { return std::unexpected(errs::New("address " + std::string(hp) + ": missing port in address")); };
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return missing();
    // For "[::1]:443" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    return HostPort{std::string(hp.substr(1, close - 1)), std::string(hp.substr(close + 2))};
  }
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return missing();
  // First and last colon differ, so a bare IPv6 host such as "::1" is refused instead of being
  // split at a guess.
  if (hp.find(':') != colon) {
    return std::unexpected(errs::New("address " + std::string(hp) + ": too many colons in address"));
  }
  return HostPort{std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1))};
}

}  // namespace pc::clientlogsts
