#include "export/api_impl/node_admin/host_requests/platform_path.h"

#include "compat/errcode/errcode.h"
#include "tools/text/text.h"

namespace pc::api_impl::host_requests {
namespace {

// A control character would reach the request line; a blank would end the request target early.
bool hasControlOrBlank(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The platform client's join: one "/" between the address and the path.
std::string joinedAddress(std::string_view base, std::string_view path) {
  std::string b = text::Trimmed(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  std::string_view p = text::TrimSpace(path);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return b + "/" + std::string(p);
}

}  // namespace

std::string addressHost(std::string_view url) {
  url = text::TrimSpace(url);
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return text::ToLowerAscii(authority);
}

errs::Error checkPlatformPath(std::string_view platformAPI, std::string_view uri) {
  const std::string_view path = text::TrimSpace(uri);
  if (path.empty() || hasControlOrBlank(path)) return errcode::NewArgs();
  // A platform address the client cannot use is the platform layer's to report.
  const std::string base = addressHost(platformAPI);
  if (base.empty()) return nullptr;
  if (addressHost(joinedAddress(platformAPI, path)) != base) return errcode::NewArgs();
  return nullptr;
}

}  // namespace pc::api_impl::host_requests
