#include "export/pc_impl/call_params_mask.h"

#include <nlohmann/json.hpp>

#include "compat/logutil/sanitize.h"
#include "export/pc_impl/call_log.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::pc_impl {
namespace {

// SimpleRequest hands its headers and body to any address: bearer tokens and form secrets under
// names no key list can know.
std::string maskedSimpleRequest(std::string_view params) {
  auto decoded = jsonx::ParseTree<nlohmann::json>(params);
  if (!decoded.is_object()) return "[withheld: " + std::to_string(params.size()) + " bytes]";
  const std::string mask(logutil::kMask);
  if (auto headers = decoded.find("headers"); headers != decoded.end() && headers->is_object()) {
    for (auto& item : headers->items()) item.value() = mask;
  }
  if (auto body = decoded.find("body"); body != decoded.end() && !(body->is_string() && body->get_ref<const std::string&>().empty())) {
    *body = mask;
  }
  return sanitizeLogPayload(decoded.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string sanitizeCallParams(std::string_view callName, std::string_view params) {
  if (callName == "SimpleRequest") return maskedSimpleRequest(params);
  return sanitizeLogPayload(params);
}

}  // namespace pc::pc_impl
