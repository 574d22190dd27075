// Outside JSON read into a tree (nlohmann values). The nesting bound is checked while the text is
// read, before any level is built, so no later copy, conversion or encoding of the tree can run
// out of stack however deep the text nests.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "tools/jsonx/doc.h"

namespace pc::jsonx {

template <class J>
concept TreeJson = std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>;

// One JSON value with optional white space around it, at most `maxDepth` containers deep; any
// other text (blank, cut off, trailing characters, deeper nesting) is the error.
template <TreeJson J = nlohmann::json>
std::expected<J, errs::Error> ReadTree(std::string_view text, size_t maxDepth = kMaxDepth);

// The same with a failure as a discarded value (`is_discarded()`), as the library's own parse
// gives one without exceptions.
template <TreeJson J = nlohmann::json>
J ParseTree(std::string_view text, size_t maxDepth = kMaxDepth) {
  auto tree = ReadTree<J>(text, maxDepth);
  if (!tree) return J(J::value_t::discarded);
  return std::move(*tree);
}

extern template std::expected<nlohmann::json, errs::Error> ReadTree<nlohmann::json>(std::string_view, size_t);
extern template std::expected<nlohmann::ordered_json, errs::Error> ReadTree<nlohmann::ordered_json>(std::string_view,
                                                                                                    size_t);

}  // namespace pc::jsonx
