#include "export/api_impl/space/joined/snapshot.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "compat/kv/kv.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::joined_space {
namespace {

std::string TextOr(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One lock per slot key; entries are few (one per signed-in slot) and kept for the process life,
// never destroyed: engine tasks may still take them while the process exits.
std::mutex& SlotMutex(const std::string& key) {
  static auto* registry_mu = new std::mutex();
  static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lk(*registry_mu);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

JoinedSpaceSnapshot LoadByKey(const std::string& key) {
  JoinedSpaceSnapshot snap;
  snap.main = defaultJoinedMain();
  auto bytes = kv::GetBytes(kv::kScopeJoinedSpaceList, key);
  if (!bytes) return snap;
  Json stored = jsonx::ParseTree<Json>(*bytes);
  if (!stored.is_object()) return snap;
  if (auto it = stored.find("main"); it != stored.end()) snap.main = normalizeJoinedMain(*it);
  if (auto it = stored.find("list"); it != stored.end() && it->is_array()) snap.list = std::move(*it);
  return snap;
}

void SaveByKey(const std::string& key, const Json& main, const Json& list) {
  Json value = Json::object();
  value["main"] = normalizeJoinedMain(main);
  value["list"] = list.is_array() ? list : Json::array();
  (void)kv::PutBytes(kv::kScopeJoinedSpaceList, key, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

Json defaultJoinedMain() {
  return Json{{"spaceId", kMainSpaceId}, {"name", ""}, {"avatar", Json{{"providerId", ""}, {"objectKey", ""}}}};
}

Json normalizeJoinedMain(const Json& value) {
  Json main = Json::object();
  main["spaceId"] = kMainSpaceId;
  main["name"] = TextOr(value, "name");
  const Json avatar = value.is_object() && value.contains("avatar") ? value["avatar"] : Json();
  main["avatar"] = Json{{"providerId", TextOr(avatar, "providerId")}, {"objectKey", TextOr(avatar, "objectKey")}};
  if (!value.is_object()) return main;
  Json permissions = Json::array();
  if (auto it = value.find("permissions"); it != value.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (p.is_string() && !text::IsBlank(p.get<std::string>())) permissions.push_back(p);
    }
  }
  main["permissions"] = std::move(permissions);
  if (auto it = value.find("spaceMember"); it != value.end() && it->is_object()) main["spaceMember"] = *it;
  return main;
}

std::string joinedSpaceKVKey(std::string_view nodeId, std::string_view accountId) {
  return text::Trimmed(nodeId) + "_" + text::Trimmed(accountId);
}

JoinedSpaceSnapshot loadJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId) {
  if (text::IsBlank(nodeId) || text::IsBlank(accountId)) return JoinedSpaceSnapshot{defaultJoinedMain()};
  return LoadByKey(joinedSpaceKVKey(nodeId, accountId));
}

void saveJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId, const std::optional<Json>& snapshot) {
  if (!snapshot || text::IsBlank(nodeId) || text::IsBlank(accountId)) return;
  const std::string key = joinedSpaceKVKey(nodeId, accountId);
  const Json main = snapshot->is_object() && snapshot->contains("main") ? (*snapshot)["main"] : Json();
  const Json list = snapshot->is_object() && snapshot->contains("list") ? (*snapshot)["list"] : Json();
  std::lock_guard lk(SlotMutex(key));
  SaveByKey(key, main, list);
}

void updateJoinedSpaceSnapshot(std::string_view nodeId, std::string_view accountId,
                               const std::function<bool(JoinedSpaceSnapshot&)>& change) {
  if (text::IsBlank(nodeId) || text::IsBlank(accountId)) return;
  const std::string key = joinedSpaceKVKey(nodeId, accountId);
  std::lock_guard lk(SlotMutex(key));
  JoinedSpaceSnapshot snap = LoadByKey(key);
  if (change(snap)) SaveByKey(key, snap.main, snap.list);
}

int64_t joinedSpaceInt64(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (!value.is_string()) return 0;
  const std::string s = text::Trimmed(value.get<std::string>());
  if (s.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || !(std::isdigit(static_cast<unsigned char>(s.back())))) return 0;
  return static_cast<int64_t>(n);  // strtoll already answers the nearest limit when out of range
}

std::string joinedItemSpaceId(const Json& item) {
  if (!item.is_object()) return {};
  auto it = item.find("spaceId");
  return it != item.end() && it->is_string() ? text::Trimmed(it->get<std::string>()) : std::string();
}

}  // namespace pc::api_impl::joined_space
