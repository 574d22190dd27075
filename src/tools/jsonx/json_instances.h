// The JSON library's parser, lexer, serializer and tree builders are large class templates. Left
// alone, every unit that parses or prints JSON instantiates and optimises them again (a few hundred
// units, the same code each time). They are instantiated once, in instances/json_instances.cpp, and
// this header, part of the precompiled headers, tells every other unit to use that copy. A unit
// compiled without it instantiates its own weak copy, which the linker folds: nothing depends on it
// being seen.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace pc::jsonx::instances {
// The input adapters behind parse(std::string), parse(const char*) and parse(std::string_view).
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace pc::jsonx::instances

// X(json type, input adapter) over every pairing the code base uses; the serializer and the tree
// builders per json type.
#define PC_JSON_INSTANCES_FOR(KW, J)                                                              \
  KW template class nlohmann::detail::serializer<J>;                                             \
  KW template class nlohmann::detail::json_sax_dom_parser<J>;                                    \
  KW template class nlohmann::detail::json_sax_dom_callback_parser<J>;                           \
  KW template class nlohmann::detail::lexer<J, pc::jsonx::instances::StringInput>;               \
  KW template class nlohmann::detail::parser<J, pc::jsonx::instances::StringInput>;              \
  KW template class nlohmann::detail::lexer<J, pc::jsonx::instances::PointerInput>;              \
  KW template class nlohmann::detail::parser<J, pc::jsonx::instances::PointerInput>;

// The tree's own members (access, comparison, copy, the erase and insert overloads) and its
// initializer-list references: every test unit, at -O0, instantiated and emitted some hundreds of them
// again. Optimised units still inline what they choose from the definitions in the header. (The
// mutable iterator cannot be instantiated whole: its assignment from the const one does not compile.)
#define PC_JSON_TREE_INSTANCES_FOR(KW, ...)                                                        \
  KW template class nlohmann::basic_json<__VA_ARGS__>;                                           \
  KW template class nlohmann::detail::json_ref<nlohmann::basic_json<__VA_ARGS__>>;

#ifndef PC_JSON_INSTANCES_DEFINE
PC_JSON_INSTANCES_FOR(extern, nlohmann::json)
PC_JSON_INSTANCES_FOR(extern, nlohmann::ordered_json)
PC_JSON_TREE_INSTANCES_FOR(extern)
PC_JSON_TREE_INSTANCES_FOR(extern, nlohmann::ordered_map)
#endif
