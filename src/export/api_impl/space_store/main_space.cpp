#include "export/api_impl/space_store/main_space.h"

#include "compat/kv/kv.h"

namespace pc::api_impl::space_store {
namespace {

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string mainSpaceKVKey(std::string_view nodeId, std::string_view accountId) {
  return Trim(nodeId) + "_" + Trim(accountId);
}

std::string loadMainSpaceId(std::string_view nodeId, std::string_view accountId) {
  if (Trim(nodeId).empty() || Trim(accountId).empty()) return {};
  auto value = kv::GetBytes(kv::kScopeMainSpace, mainSpaceKVKey(nodeId, accountId));
  return value ? Trim(*value) : std::string();
}

void saveMainSpaceId(std::string_view nodeId, std::string_view accountId, std::string_view spaceId) {
  const std::string space = Trim(spaceId);
  if (Trim(nodeId).empty() || Trim(accountId).empty() || space.empty()) return;
  (void)kv::PutBytes(kv::kScopeMainSpace, mainSpaceKVKey(nodeId, accountId), space);
}

}  // namespace pc::api_impl::space_store
