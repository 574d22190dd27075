// The stored term entries of a space as the host sees them, and the event that tells it of a change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/node_admin/term_entry/term_entry_records.h"

namespace pc::api_impl::term_entry {

// Entries whose trimmed, lower-cased body contains the trimmed, lower-cased keyword and is not
// equal to it, in their order; a blank keyword keeps every entry.
std::vector<termEntryItem> filterTermEntries(const std::vector<termEntryItem>& entries, std::string_view keyword);

// The own role ids of a joined-space member record (`roleIds`): a list of texts as it is; a list
// holding other values as texts (JSON form without surrounding quotes), trimmed, blanks dropped.
// None without a record or a list.
std::optional<std::vector<std::string>> selfRoleIdsOf(const std::optional<nlohmann::ordered_json>& member);
// True when a trimmed, non-blank own role id equals a trimmed configured one.
bool termEntryEnabledFor(const std::optional<std::vector<std::string>>& selfRoleIds,
                         const std::vector<std::string>& roleIds);

// The stored version, configured roles, entries (sort descending) and own roles of the space;
// without a database or space only the trimmed space id.
termEntrySnapshot loadTermEntrySnapshot(const core::CoreInstancePtr& inst, std::string_view spaceId);
// "OnTermEntryChanged" with the space's snapshot, on the instance's listener queue.
void emitTermEntryChanged(const core::CoreInstancePtr& inst, const std::string& spaceId);

// The host's TermEntrySnapshotSync: the snapshot (keyword-filtered), or {"error": message}.
std::string termEntrySnapshotSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::term_entry
