// What a floor decodes of a stored message to decide a keyword hit, as the engine's search must: the
// one member of the content that the message's kind shows (a text's "text", a file's "fileName"),
// read with the lightest JSON reader of the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/jsonx/doc.h"

namespace pc_bench {

inline std::string TestedText(int32_t contentType, std::string_view content) {
  const std::string_view key = contentType == 105 ? "fileName" : "text";
  pc::jsonx::Doc doc;
  if (doc.Parse(content)) return {};
  std::string out;
  std::string buf;
  doc.root().ForEachMember([&](pc::jsonx::Val k, pc::jsonx::Val v) {
    if (k.StrView(buf) == key && v.kind() == pc::jsonx::Kind::String) out = std::string(v.StrView(buf));
  });
  return out;
}

// The decoded text holds the keyword.
inline bool TextHits(int32_t contentType, std::string_view content, std::string_view keyword) {
  return TestedText(contentType, content).find(keyword) != std::string::npos;
}

}  // namespace pc_bench
