// The host's switcher of signed-in node accounts: built afresh from the saved sign-ins on every
// answer and event, never cached.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/node.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::logined_nodes {

// Saved sign-ins holding an access token, in saved order, each with its node record (or one holding
// only the node id) without sign-in prefills, its account, its selection and its unread total. A
// store that cannot be read gives an empty list.
std::vector<vymodel::LoginedNode> buildLoginedNodes();
// The list as the host receives it ("[]" when empty).
std::string loginedNodesJSON();

// Reorders the saved sign-ins by the `items` of `params` (strictly decoded; an empty text is an
// empty list), raises the change event and answers the new list. Decoding and store failures are
// answered as errors; nothing is reordered and no event is raised then.
std::expected<std::string, errs::Error> sortLoginedNodes(std::string_view params, std::string_view operationId);

// The connection state shown to the host: 3 without an instance; the recorded state when it is
// 1 (connected) or 2 (connecting); otherwise 2 while the engine reports itself signed in, else 3.
int32_t persistentConnStatusForApp(const core::CoreInstance* inst);

// The unread total of a signed-in slot; answers 0 until the unread area installs its source.
using LoginedNodeUnreadSource = int32_t (*)(std::string_view nodeId, std::string_view accountId);
void SetLoginedNodeUnreadSource(LoginedNodeUnreadSource source);
int32_t getLoginedNodeUnreadCount(std::string_view nodeId, std::string_view accountId);

}  // namespace pc::api_impl::logined_nodes
