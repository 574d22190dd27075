// The list of signed-in slots, kept in one value and changed by whole read-modify-write cycles
// under the process-wide logined-list lock.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

// Entries with their node identifiers normalised (trimmed, or the `nodeId` of the saved node
// record). A missing key gives the store's not-found error; an undecodable list its decoding error.
std::expected<std::vector<LoginedAccountEntry>, errs::Error> LoadLoginedList();

// Replaces the slot's entries (or appends one); selecting it clears every other selection.
// A list that cannot be read is an error and nothing is written; one that does not decode is
// kept under a backup key and the list starts empty.
errs::Error UpsertLoginedEntry(const LoginedAccountEntry& entry, bool selected);
// Puts the named slots first, in the given order, then the rest in stored order; drops repeats.
errs::Error SortLoginedList(const std::vector<LoginedSlotIdent>& order);
// Gives every entry of the account the snapshot; (changed, save error).
std::pair<bool, errs::Error> UpdateLoginedAccountSnapshot(std::string_view accountId,
                                                          const std::optional<PersistedAccount>& snapshot);
// Deletes the slot's tokens, then its entries.
errs::Error RemoveLoginedEntry(std::string_view nodeId, std::string_view accountId);

}  // namespace pc::session
