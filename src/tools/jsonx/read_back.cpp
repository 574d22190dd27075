#include "tools/jsonx/read_back.h"

#include <cmath>
#include <string>

#include "tools/jsonx/utf8.h"
#include "tools/jsonx/writer.h"

namespace pc::jsonx {
namespace {

// Rare values (a float, an object with a damaged key) go through the text itself, so they come
// back exactly as the reader builds them.
template <class J>
void ThroughText(J& v) {
  auto back = ReadTree<J>(Dump(v));
  v = back ? std::move(*back) : J();  // cannot fail: the depth was checked first
}

template <class J>
void ToReadBack(J& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!utf8::IsValid(it.key())) return ThroughText(v);
      }
      for (auto& e : v) ToReadBack(e);
      return;
    case T::array:
      for (auto& e : v) ToReadBack(e);
      return;
    case T::string: {
      auto& s = v.template get_ref<std::string&>();
      if (!utf8::IsValid(s)) s = utf8::Repaired(s);
      return;
    }
    case T::number_integer: {
      const auto n = v.template get<int64_t>();
      if (n >= 0) v = static_cast<uint64_t>(n);
      return;
    }
    case T::number_float:
      if (!std::isfinite(v.template get<double>())) v = nullptr;
      else ThroughText(v);
      return;
    case T::binary:
    case T::discarded:
      v = nullptr;
      return;
    case T::null:
    case T::boolean:
    case T::number_unsigned:
      return;
  }
}

}  // namespace

template <TreeJson J>
bool NestsWithin(const J& tree, size_t maxDepth) {
  if (!tree.is_structured()) return true;
  if (maxDepth == 0) return false;
  for (const auto& e : tree) {
    if (!NestsWithin(e, maxDepth - 1)) return false;
  }
  return true;
}

// Depth checked before anything changes, so a tree too deep to read back is left whole.
template <TreeJson J>
bool TakeReadBackForm(J& tree, size_t maxDepth) {
  if (!NestsWithin(tree, maxDepth)) return false;
  ToReadBack(tree);
  return true;
}

template bool TakeReadBackForm<nlohmann::json>(nlohmann::json&, size_t);
template bool TakeReadBackForm<nlohmann::ordered_json>(nlohmann::ordered_json&, size_t);
template bool NestsWithin<nlohmann::json>(const nlohmann::json&, size_t);
template bool NestsWithin<nlohmann::ordered_json>(const nlohmann::ordered_json&, size_t);

}  // namespace pc::jsonx
