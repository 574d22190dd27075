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

std::expected<std::vector<std::string>, errs::Error> ReadIds() {
  auto bytes = kv::GetBytes(kv::kScopeBlank, kRecentSearchedNodesKey);
  if (!bytes) return std::unexpected(bytes.error());
  Json j = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !(j.is_array() || j.is_null())) {
    return std::unexpected(errs::New("recent searched nodes: undecodable value"));
  }
  std::vector<std::string> ids;
  for (const auto& e : j) {
    if (e.is_null()) {
      ids.emplace_back();
    } else if (e.is_string()) {
      ids.push_back(e.get<std::string>());
    } else {
      return std::unexpected(errs::New("recent searched nodes: undecodable value"));
    }
  }
  return ids;
}

}  // namespace

errs::Error PushRecentSearchedNode(std::string_view nodeId) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return nullptr;
  std::unique_lock lock(g_searchedMu);
  Json out = Json::array({id});
  if (auto stored = ReadIds()) {
    for (auto& s : *stored) {
      if (s != id) out.push_back(std::move(s));
    }
  }
  std::string text;
  try {
    text = out.dump();
  } catch (const std::exception& e) {
    return errs::New(std::string("recent searched nodes: ") + e.what());
  }
  return kv::PutBytes(kv::kScopeBlank, kRecentSearchedNodesKey, text);
}

std::expected<std::vector<std::string>, errs::Error> LoadRecentSearchedNodeIds() {
  std::shared_lock lock(g_searchedMu);
  auto stored = ReadIds();
  if (!stored) return stored;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : *stored) {
    std::string id = TrimSpace(s);
    if (id.empty() || !seen.insert(id).second) continue;
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace pc::session
