/*
 * Stamps a JSON body with the space identifier, running the cheap tests on route and first
 * character before the full parse, and serializing again only when a value was really set.
 */
#include "pkg/network/space_stamp.h"

#include <nlohmann/json.hpp>

#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::network {
namespace {

}  // namespace

bool ombrixPathSkipsSpace(std::string_view route) {
  // Without a '?' find gives npos and substr keeps the whole route.
  std::string_view path = route.substr(0, route.find('?'));
  return path.starts_with("/auth/") || path.find("/platform/node/auth/") != std::string_view::npos ||
         path.starts_with("/account/") || path.find("/platform/node/account/") != std::string_view::npos ||
         path.ends_with("/member/profileUpdate");
}

std::string stampOmbrixSpace(std::string_view route, const ccontext::Context* ctx, std::string body) {
  if (ombrixPathSkipsSpace(route)) return body;
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '{') return body;
  nlohmann::ordered_json obj = jsonx::ParseTree<nlohmann::ordered_json>(body);
  if (obj.is_discarded() || !obj.is_object()) return body;
  if (auto it = obj.find("spaceId");
      it != obj.end() && it->is_string() && !text::IsBlank(it->get_ref<const std::string&>())) {
    return body;
  }
  std::string space = ccontext::EffectiveSpaceId(ctx);
  if (space.empty()) return body;
  // Overwrites an unusable value in place, or appends the key at the end when it is missing.
  obj["spaceId"] = space;
  // Invalid UTF-8 is replaced, since the default handler would throw.
  return obj.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pc::network
