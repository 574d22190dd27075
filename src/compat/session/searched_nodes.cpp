/*
 * Keeps the searched node identifiers as one JSON list under a single key. A push rewrites the
 * whole list under the exclusive lock, so two pushes cannot lose each other's entry; loading takes
 * the shared lock and cleans only the copy it returns.
 */
#include "compat/session/searched_nodes.h"

#include <mutex>
#include <set>
#include <shared_mutex>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/records.h"

namespace pc::session {

namespace {

std::shared_mutex g_searchedMu;

// Takes no lock itself: the caller must hold g_searchedMu.
std::expected<std::vector<std::string>, errs::Error> ReadIds() {
  auto bytes = kv::GetBytes(kv::kScopeBlank, kRecentSearchedNodesKey);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<std::string> ids;  // a null element reads as a blank id
  if (jsonx::Read(*bytes, ids)) return std::unexpected(errs::New("recent searched nodes: undecodable value"));
  return ids;
}

}  // namespace

errs::Error PushRecentSearchedNode(std::string_view nodeId) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return nullptr;
  std::unique_lock lock(g_searchedMu);
  std::vector<std::string> out{id};
  // A missing or undecodable list counts as empty here, so the push starts a new one.
  if (auto stored = ReadIds()) {
    for (auto& s : *stored) {
      // Pushing "b" onto ["a","b","c"] stores ["b","a","c"].
      if (s != id) out.push_back(std::move(s));
    }
  }
  return kv::PutBytes(kv::kScopeBlank, kRecentSearchedNodesKey, jsonx::Write(out));
}

std::expected<std::vector<std::string>, errs::Error> LoadRecentSearchedNodeIds() {
  std::shared_lock lock(g_searchedMu);
  auto stored = ReadIds();
  if (!stored) return stored;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : *stored) {
    std::string id = TrimSpace(s);
    // insert reports false for a repeat, so the first and newest position wins.
    if (id.empty() || !seen.insert(id).second) continue;
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace pc::session
