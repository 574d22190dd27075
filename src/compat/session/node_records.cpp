/*
 * Stores node records as JSON under their trimmed identifier, and the server version of each node
 * beside them. Field names are matched in any letter case through KeysLike, and prefills are
 * stripped on both save and load. AttachRecentLoginedAccounts adds them back to a copy and on the
 * way takes the logined-list lock, so it must not be called with that lock held; LoadNode takes no
 * lock and is used under it.
 */
#include "compat/session/node_records.h"

#include <algorithm>
#include <cctype>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/recent_logins.h"
#include "vylog/vylog.h"

namespace pc::session {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative char values, which
           // bytes beyond ASCII can give.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Every key spelled like `field` in any case.
std::vector<std::string> KeysLike(const Json& obj, std::string_view field) {
  // One object can hold several spellings of a field as separate keys, so all of them are
  // collected. Callers pass objects only.
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), field)) keys.push_back(it.key());
  }
  return keys;
}

// True when something was removed.
bool StripPrefills(Json& node) {
  // The names are gathered first because erasing while iterating over the object could invalidate
  // the iterator.
  const auto keys = KeysLike(node, kRecentLoginedAccountsField);
  for (const auto& k : keys) node.erase(k);
  return !keys.empty();
}

errs::Error EmptyNodeId() { return errs::New("empty nodeId"); }

}  // namespace

std::string NodeIdOf(const Json& node) {
  if (!node.is_object()) return {};
  std::string id;
  // Among several spellings the last one holding a string wins; other types are skipped, so a
  // numeric nodeId alone gives "".
  for (const auto& k : KeysLike(node, "nodeId")) {
    const auto& v = node[k];
    if (v.is_string()) id = v.get<std::string>();
  }
  return TrimSpace(id);
}

errs::Error SaveNode(const Json& node) {
  const std::string id = NodeIdOf(node);
  if (id.empty()) return nullptr;
  // Strips a copy, so the caller's node keeps its prefills.
  Json copy = node;
  StripPrefills(copy);
  return kv::PutBytes(kv::kScopeBlank, NodeKey(id), jsonx::Write(copy));
}

std::expected<Json, errs::Error> LoadNode(std::string_view nodeId) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return std::unexpected(EmptyNodeId());
  auto bytes = kv::GetBytes(kv::kScopeBlank, NodeKey(id));
  if (!bytes) return std::unexpected(bytes.error());
  Json node;
  if (jsonx::Read(*bytes, node) || !node.is_object()) {
    return std::unexpected(errs::New("node record: undecodable value"));
  }
  // Writes back only if something was removed. A failed rewrite is just logged, and the caller
  // still gets the stripped node.
  if (StripPrefills(node)) {
    // Records saved before prefills were kept apart may hold passwords in the clear.
    if (auto err = kv::PutBytes(kv::kScopeBlank, NodeKey(id), jsonx::Write(node))) {
      vylog::Warn(nullptr, "node record: rewriting without prefills failed", err, {"nodeId", id});
    }
  }
  if (NodeIdOf(node).empty()) {
    const auto keys = KeysLike(node, "nodeId");
    // Reuses the spelling already present: {"NodeID": ""} loaded as n1 becomes {"NodeID": "n1"}.
    // This happens after the rewrite above, so the filled identifier is not stored.
    node[keys.empty() ? std::string("nodeId") : keys.back()] = id;
  }
  return node;
}

Json AttachRecentLoginedAccounts(const Json& node) {
  if (!node.is_object()) return node;
  Json copy = node;
  auto list = ListRecentLoginedAccounts(NodeIdOf(node));
  if (list.empty()) return copy;
  // Removes every spelling first, so that the copy ends up with a single prefill field.
  StripPrefills(copy);
  Json prefills;
  (void)jsonx::Read(EncodeList(list), prefills);  // our own text: always decodes
  copy[std::string(kRecentLoginedAccountsField)] = std::move(prefills);
  return copy;
}

errs::Error SaveServerNodeVer(std::string_view nodeId, std::string_view version) {
  const std::string id = TrimSpace(nodeId);
  const std::string ver = TrimSpace(version);
  // A blank value is ignored without an error here, whereas loading with a blank identifier fails.
  if (id.empty() || ver.empty()) return nullptr;
  return kv::PutBytes(kv::kScopeBlank, ServerNodeVerKey(id), ver);
}

std::expected<std::string, errs::Error> LoadServerNodeVer(std::string_view nodeId) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return std::unexpected(EmptyNodeId());
  auto bytes = kv::GetBytes(kv::kScopeBlank, ServerNodeVerKey(id));
  if (!bytes) return std::unexpected(bytes.error());
  return TrimSpace(*bytes);
}

}  // namespace pc::session
