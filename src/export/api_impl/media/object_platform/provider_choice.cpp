/*
 * Picks one provider from a list by priority and checks that it can serve both upload and download
 * on an endpoint. The choice is made first and the endpoint check runs on the winner alone, so a
 * badly configured winner ends in an error.
 */
#include "export/api_impl/media/object_platform/provider_choice.h"

#include <string>

#include "compat/errcode/errcode.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_platform {
namespace {

bool hasNonBlank(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !text::IsBlank(it->second);
}

// Quotes and backslashes get a backslash in front, so a"b is shown as "a\"b".
std::string quotedName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::expected<object_providers::objectProvider, errs::Error> selectObjectProvider(
    const object_providers::ProviderList& providers) {
  const object_providers::objectProvider* best = nullptr;
  for (const auto& p : providers) {
    if (!p.enabled || text::IsBlank(p.providerId)) continue;
    // The strict comparison keeps the earlier provider on a tie: priorities 5, 2, 2 select the
    // second entry. The pointer refers into the caller's list, and the return below copies the
    // record.
    if (!best || p.priority < best->priority) best = &p;
  }
  if (!best) return std::unexpected(errcode::New(errcode::kObjLocal));
  if (auto err = validateProviderEndpoint(best, object_providers::kDefaultEndpoint)) return std::unexpected(err);
  return *best;
}

errs::Error validateProviderEndpoint(const object_providers::objectProvider* provider, std::string_view endpoint) {
  const std::string name = text::Trimmed(endpoint);
  // The null test protects the map lookups that follow.
  if (!provider || name.empty()) return errcode::NewArgs();
  if (!hasNonBlank(provider->endpoints, name)) {
    return errs::New("provider " + quotedName(provider->providerId) + " missing endpoints[" + quotedName(name) + "]");
  }
  if (!hasNonBlank(provider->downloadUrlPrefixes, name)) {
    return errs::New("provider " + quotedName(provider->providerId) + " missing downloadUrlPrefixes[" + quotedName(name) + "]");
  }
  return nullptr;
}

}  // namespace pc::api_impl::file_object_platform
