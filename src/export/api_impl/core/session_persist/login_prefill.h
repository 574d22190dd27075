// The sign-in form prefill of each node (e-mail, password and sign-in kind of the accounts recently
// used there) and its attachment to the node records handed to the host. Passwords never reach a
// log line: the lines say only whether one was present.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "compat/session/records.h"
#include "export/api_impl/core/platform_session/base/session_host.h"

namespace pc::api_impl::session_persist {

using platform_session::PlatformSessionHost;

// Stores the prefill for the instance's selected node; an invalid record is skipped with a warning.
void saveLatestLoginPrefill(const PlatformSessionHost* host, std::string_view email, std::string_view password,
                            int32_t loginType);
// Moves the node's prefill of `oldEmail` to `newEmail`; nothing when either is blank.
void migrateLatestLoginPrefillEmail(const PlatformSessionHost* host, std::string_view oldEmail,
                                    std::string_view newEmail);
// Removes the node's prefill of `email`; nothing when it is blank.
void clearLatestLoginPrefillByEmail(const PlatformSessionHost* host, std::string_view email);

// The node's prefills; none for a missing node or a blank node id.
std::vector<session::LatestLoginInfo> loadRecentLoginedAccountsForNode(const session::Json& node);
// A copy with the stored prefills attached; a node without stored prefills keeps what it carried.
session::Json cloneNodeWithLatestLogin(const session::Json& node);
// Every known node (in the known order), each copied with its prefills.
std::vector<session::Json> listNodesWithLatestLogin();

}  // namespace pc::api_impl::session_persist
