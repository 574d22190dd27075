// A tree turned, in place, into the tree that writing it (Dump) and reading the text back
// (ReadTree) gives, without writing or reading any text: for an event whose items are handed on as
// a reader would have them.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "tools/jsonx/doc.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::jsonx {

// Strings and keys with invalid UTF-8 get U+FFFD for each bad byte, non-negative integers become
// unsigned, floats take the type and value their shortest text reads back as (NaN and infinities,
// binary and discarded values become null); an object whose keys repair into one key keeps what the
// reader keeps. False, leaving the tree as it was, when it nests more than `maxDepth` containers:
// the text would not read back.
template <TreeJson J>
bool TakeReadBackForm(J& tree, size_t maxDepth = kMaxDepth);

// True when the tree nests at most `maxDepth` containers (a scalar nests none).
template <TreeJson J>
bool NestsWithin(const J& tree, size_t maxDepth);

extern template bool TakeReadBackForm<nlohmann::json>(nlohmann::json&, size_t);
extern template bool TakeReadBackForm<nlohmann::ordered_json>(nlohmann::ordered_json&, size_t);
extern template bool NestsWithin<nlohmann::json>(const nlohmann::json&, size_t);
extern template bool NestsWithin<nlohmann::ordered_json>(const nlohmann::ordered_json&, size_t);

}  // namespace pc::jsonx
