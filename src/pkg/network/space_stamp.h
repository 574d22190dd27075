// Every request body of the messaging API names the space it belongs to under "spaceId", unless
// its route is one of the account-level routes that must not carry one.
#pragma once

#include <string>
#include <string_view>

#include "pkg/ccontext/context.h"

namespace pc::network {

// Judged without the query: routes under "/auth/" or "/account/" (also below "/platform/node/"),
// and the own-profile update ("/member/profileUpdate").
bool ombrixPathSkipsSpace(std::string_view route);

// The body with "spaceId" set to the task's space (bound, else configured) when the route is not
// exempt, the body is a JSON object and its "spaceId" is missing, not text, or blank. Any other
// body is returned unchanged. Integers keep their exact values and keys keep their order.
std::string stampOmbrixSpace(std::string_view route, const ccontext::Context* ctx, std::string body);

}  // namespace pc::network
