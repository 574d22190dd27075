// The recent sign-in prefills of each node: newest first, at most 20, one per e-mail (compared
// trimmed and without case). Stored protected, as they hold passwords; the read-modify-write
// cycles of one node run one at a time.
#pragma once

#include <string_view>
#include <vector>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

// Puts a valid entry first; an invalid one stores nothing.
errs::Error PutLatestLoginInfo(const LatestLoginInfo& info);
// Empty for a blank node or a missing or unreadable list. `LoggedIn` is computed here: set where
// the e-mail belongs to a signed-in slot of the node that holds an access token.
std::vector<LatestLoginInfo> ListRecentLoginedAccounts(std::string_view nodeId);
// Moves the entry of the old e-mail to the front under the new e-mail.
errs::Error UpdateRecentLoginedAccountEmail(std::string_view nodeId, std::string_view oldEmail,
                                            std::string_view newEmail);
// Removes the entries of the e-mail; deletes the key when nothing is left.
errs::Error RemoveRecentLoginedAccountByEmail(std::string_view nodeId, std::string_view email);

}  // namespace pc::session
