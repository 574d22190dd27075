// Secrets in the addresses a line carries (signed download addresses, tokens in a query), masked
// before the line is formatted or handed to a hook. The logger only looks for "://"; what counts
// as a secret is decided by the package that owns the sensitive-key list, which installs the mask.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vylog/entry.h"
#include "vylog/formatter.h"

namespace pc::vylog {

// Writes the masked form of `text` to `out` and answers true, or answers false when nothing in the
// text needed masking. Called only for texts that hold "://".
using AddressMask = bool (*)(std::string_view text, std::string& out);

// Installed once, when the owning package is loaded; without one lines are written as they come.
void SetAddressMask(AddressMask mask);

// The masked copies of one line's texts, kept by the logger's per-thread buffers.
struct MaskedLine {
  std::deque<std::string> texts;
  std::deque<nlohmann::json> values;
  std::vector<Field> fields;
  void clear();
};

// Points `message` and `fields` at masked copies, kept in `kept`, where a text (also one inside a
// list or object) holds an address with a secret; everything else is left as it is.
void MaskLineAddresses(std::string_view& message, std::span<const Field>& fields, MaskedLine& kept);
// The same for a line whose fields the caller owns: they are masked in place, and a masked message
// is kept in `messageStore`.
void MaskLineAddresses(std::string_view& message, std::string& messageStore, Fields& fields);

}  // namespace pc::vylog
