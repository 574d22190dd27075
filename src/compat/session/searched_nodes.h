// The node identifiers the user has searched for, newest first, without a length limit.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::session {

// Moves (or adds) the trimmed identifier to the front; a blank one does nothing.
errs::Error PushRecentSearchedNode(std::string_view nodeId);
// Trimmed, blanks and repeats dropped; a missing or unreadable list gives its error.
std::expected<std::vector<std::string>, errs::Error> LoadRecentSearchedNodeIds();

}  // namespace pc::session
