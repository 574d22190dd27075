// The quoted message of a text: the host sends it as an object, as a JSON text holding one, or not
// at all, and older hosts send records with members of the wrong type or nulls where objects go.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_create {

// Nesting deeper than this is not walked when nulls are removed: no quote results.
inline constexpr size_t kMaxNullStripDepth = 64;

// The quote, or none: the full reading, else the slim one (id, sender, nickname, type, text
// element), each tried once more on the JSON without its nulls. A quote needs a body: a message id
// or an element.
std::optional<vymodel::Message> parseAttachedRefMessage(std::string_view raw);

// A message has a body: a non-blank "msgId" or any content element.
bool refMessageHasBody(const vymodel::Message& m);

// The JSON without null members and null array elements at any depth; none when it does not read
// or nests deeper than `maxDepth`.
std::optional<std::string> dropJSONNulls(std::string_view json, size_t maxDepth = kMaxNullStripDepth);

// Puts `quote` into the text element as its quoted message, without the quote's own quotes, and
// its trimmed id as "refMsgId".
void attachTextRef(vymodel::TextElem& elem, vymodel::Message quote);

}  // namespace pc::api_impl::msg_create
