/*
 * Scans address text directly, without a full URL parser. The two functions share no state and do
 * not call each other: one decides whether an address is acceptable, the other yields a short
 * label for logging.
 */
#include "export/api_impl/node_admin/app_version/download_address.h"

#include <cctype>

#include "tools/text/text.h"

namespace pc::api_impl::app_version {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
// A longer run of scheme characters is no scheme a log line needs to name.
constexpr size_t kMaxSchemeLength = 32;

bool IsControlOrSpace(char c) {
  // Where char is signed, bytes from 0x80 up would be negative without the cast and would count as
  // <= 0x20.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

}  // namespace

bool isHttpsDownloadAddress(std::string_view address) {
  if (address.size() <= kHttpsPrefix.size()) return false;
  if (text::ToLowerAscii(address.substr(0, kHttpsPrefix.size())) != kHttpsPrefix) return false;
  for (char c : address) {
    if (IsControlOrSpace(c)) return false;
  }
  const std::string_view rest = address.substr(kHttpsPrefix.size());
  const size_t hostEnd = rest.find_first_of("/?#");
  return hostEnd != 0;
}

std::string downloadAddressScheme(std::string_view address) {
  const size_t colon = address.find(':');
  const size_t pathStart = address.find_first_of("/?#");
  // A colon behind the start of a path, query or fragment marks no scheme, so "/a:b" gives "none".
  if (colon == std::string_view::npos || (pathStart != std::string_view::npos && pathStart < colon)) return "none";
  const std::string_view scheme = address.substr(0, colon);
  if (scheme.empty() || scheme.size() > kMaxSchemeLength || !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
    return "invalid";
  }
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "invalid";
  }
  return text::ToLowerAscii(scheme);
}

}  // namespace pc::api_impl::app_version
