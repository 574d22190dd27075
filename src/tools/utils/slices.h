// Generic list helpers used by the engine on its row types.
#pragma once

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pc::utils {

// Element by key; of equal keys the later element wins.
template <class T, class KeyOf>
auto SliceToMap(const std::vector<T>& list, KeyOf keyOf) {
  using K = std::decay_t<std::invoke_result_t<KeyOf, const T&>>;
  std::unordered_map<K, T> out;
  out.reserve(list.size());
  for (const auto& e : list) out.insert_or_assign(keyOf(e), e);
  return out;
}

// The set of the elements' keys.
template <class T, class KeyOf>
auto SliceSetAny(const std::vector<T>& list, KeyOf keyOf) {
  using K = std::decay_t<std::invoke_result_t<KeyOf, const T&>>;
  std::unordered_set<K> out;
  out.reserve(list.size());
  for (const auto& e : list) out.insert(keyOf(e));
  return out;
}

// Key to value for each element; `keyValueOf` returns a pair. Later elements win.
template <class T, class KeyValueOf>
auto SliceToMapAny(const std::vector<T>& list, KeyValueOf keyValueOf) {
  using P = std::decay_t<std::invoke_result_t<KeyValueOf, const T&>>;
  std::unordered_map<typename P::first_type, typename P::second_type> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    auto [k, v] = keyValueOf(e);
    out.insert_or_assign(std::move(k), std::move(v));
  }
  return out;
}

// Sorts in place (not stable) and returns the list.
template <class T>
std::vector<T>& Sort(std::vector<T>& list, bool ascending) {
  if (ascending) std::sort(list.begin(), list.end());
  else std::sort(list.begin(), list.end(), std::greater<T>());
  return list;
}

}  // namespace pc::utils
