/*
 * Turns a page number and its parameters into a web address in two stages. Registry::Load decodes
 * the JSON and keeps one product's entries and heads, or an error that the member Build returns on
 * each call. The member Build looks up the entry, puts a head before its path when it asks for
 * one, fills placeholders, appends leftover parameters as a query, and settles language and jump
 * type. The free Build shares one registry across the process but reads the environment type and
 * locale anew each time.
 */
#include "compat/jumpurl/registry.h"

#include <mutex>

#include "compat/errcode/errcode.h"
#include "compat/jumpurl/registry_table.h"
#include "compat/platform/env.h"
#include "compat/platform/query.h"
#include "tools/text/text.h"

namespace pc::jumpurl {
namespace {

constexpr std::string_view kConsolePlaceholder = "${getConsoleUrl}";

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

const std::string& HeadFor(const UrlHeadItem& head, int32_t envType) {
  if (envType == 1) return head.preUrlHead;
  if (envType == 3) return head.devUrlHead;
  return head.prodUrlHead;
}

}  // namespace

std::string NodeConsoleUrl(std::string_view platformApiAddress) {
  std::string_view base = text::TrimSpace(platformApiAddress);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // An address made only of slashes ends up empty here too, and Build then refuses the page
  // instead of returning a path without a host.
  if (base.empty()) return {};
  return std::string(base) + "/html/index.html";
}

Registry Registry::Load(std::optional<std::string_view> file, std::string_view productId, std::string_view machPlat) {
  Registry r;
  r.platform_ = text::ToLowerAscii(text::TrimSpace(machPlat));
  if (!file) {
    r.loadErr_ = errs::New("config/url_jump.json not found");
    return r;
  }
  std::map<std::string, UrlProductConfig> products;
  if (auto err = jsonx::Read(*file, products)) {
    r.loadErr_ = errs::WrapMsg(err, "url_jump.json decode");
    return r;
  }
  std::string product = text::Trimmed(productId);
  if (product.empty()) product = kDefaultProductId;
  auto it = products.find(product);
  // The default product stands in only for a product that is absent. One that is present with an
  // empty list of urls is an argument error, without a second try.
  if (it == products.end()) it = products.find(std::string(kDefaultProductId));
  if (it == products.end() || it->second.urls.empty()) {
    r.loadErr_ = errcode::NewArgs();
    return r;
  }
  r.heads_ = it->second.urlData.urlHead;
  for (const auto& entry : it->second.urls) {
    // Index 0 is what an entry holds when the file gives none, so such entries are not reachable.
    if (entry.index != 0) r.entries_[entry.index] = entry;  // a later entry of the same index wins
  }
  return r;
}

std::expected<Result, errs::Error> Registry::Build(int32_t urlType, const std::map<std::string, std::string>& params,
                                                   std::string_view consoleAddress, const BuildSide& side) const {
  if (loadErr_) return std::unexpected(loadErr_);
  auto found = entries_.find(urlType);
  if (found == entries_.end()) return std::unexpected(errcode::NewArgs());
  const UrlEntry& entry = found->second;
  // A working copy: parameters put into a placeholder are erased from it, and what remains becomes
  // the query.
  std::map<std::string, std::string> rest = params;

  std::string address = entry.url;
  if (entry.isTail && !text::IsBlank(entry.tailType)) {
    auto head = heads_.find(entry.tailType);
    if (head == heads_.end()) return std::unexpected(errcode::NewArgs());
    std::string value = text::Trimmed(HeadFor(head->second, side.envType));
    if (value == kConsolePlaceholder) {
      value = NodeConsoleUrl(consoleAddress);
    } else if (value.starts_with("${") && value.ends_with("}")) {
      value.clear();
    }
    if (value.empty()) return std::unexpected(errcode::NewArgs());
    address = value + entry.url;
  }

  for (const auto& name : entry.needParams) {
    auto p = rest.find(name);
    if (p == rest.end() || text::IsBlank(p->second)) return std::unexpected(errcode::NewArgs());
    const std::string escaped = platform::QueryEscape(p->second);
    // The placeholder bearing the parameter's own name goes first, then the first bare "%s", so
    // bare ones are filled in the order of needParams. With "/a/%s?id=%s" and needParams id,
    // space, the values 5 and 7 give "/a/7?id=5". A parameter with no placeholder stays in rest
    // and joins the query.
    const std::string named = name + "=%s";
    if (size_t at = address.find(named); at != std::string::npos) {
      address.replace(at, named.size(), name + "=" + escaped);
      rest.erase(p);
    } else if (size_t any = address.find("%s"); any != std::string::npos) {
      address.replace(any, 2, escaped);
      rest.erase(p);
    }
  }

  platform::Query extra;
  for (const auto& [name, value] : rest) {
    if (!text::IsBlank(value)) extra[name] = value;
  }
  if (!extra.empty()) {
    const std::string query = platform::EncodeQuery(extra);
    // For the query "a=1", "/p" becomes "/p?a=1", "/p?" becomes "/p?a=1", and "/p?x=2" becomes
    // "/p?x=2&a=1".
    if (address.find('?') == std::string::npos) {
      address += "?" + query;
    } else if (address.ends_with("?") || address.ends_with("&")) {
      address += query;
    } else {
      address += "&" + query;
    }
  }

  const std::string locale = text::Trimmed(side.machLocale);
  if (entry.multiLanguage && !locale.empty() && locale != "zh-CN") ReplaceAll(address, "zh-CN", "en-US");

  Result result{address, entry.jumpType};
  if (auto special = entry.jumpTypeSpecial.find(platform_);
      special != entry.jumpTypeSpecial.end() && special->second > 0) {
    // A platform's special type replaces the general one only when positive; 0 or less keeps
    // entry.jumpType.
    result.jumpType = special->second;
  }
  return result;
}

std::optional<std::string_view> EmbeddedRegistryFile() {
  for (const detail::RegistryFileEntry* e = detail::kRegistryFiles; e->path; ++e) {
    if (std::string_view(e->path) == "config/url_jump.json") {
      return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
    }
  }
  return std::nullopt;
}

std::expected<Result, errs::Error> Build(int32_t urlType, const std::map<std::string, std::string>& params,
                                         std::string_view consoleAddress) {
  static std::once_flag once;
  static const Registry* registry = nullptr;  // never destroyed: read until process exit
  // Product and platform are fixed by the first call, and a failed load is kept as well, so later
  // calls return the same error.
  std::call_once(once, [] {
    registry = new Registry(Registry::Load(EmbeddedRegistryFile(), platform::GetProductId(), platform::GetMachPlat()));
  });
  return registry->Build(urlType, params, consoleAddress,
                         BuildSide{platform::GetAppEnvType(), platform::GetMachLocale()});
}

}  // namespace pc::jumpurl
