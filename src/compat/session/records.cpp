/*
 * Normalises identifiers and e-mails and answers the blank checks of the records: a value that
 * trims to nothing counts as missing.
 */
#include "compat/session/records.h"

#include <algorithm>
#include <cctype>

#include "tools/text/text.h"

namespace pc::session {

std::string TrimSpace(std::string_view s) { return text::Trimmed(s); }

std::string EmailKey(std::string_view email) {
  std::string out = TrimSpace(email);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool SlotTokens::Complete() const { return !TrimSpace(AccessToken).empty() && !TrimSpace(RefreshToken).empty(); }

bool SlotTokens::HasAccessToken() const { return !TrimSpace(AccessToken).empty(); }

bool LoginedAccountEntry::HasIdentity() const { return !TrimSpace(NodeId).empty() && !TrimSpace(AccountId).empty(); }

}  // namespace pc::session
