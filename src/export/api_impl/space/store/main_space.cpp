#include "export/api_impl/space/store/main_space.h"

#include "compat/kv/kv.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_store {
namespace {

}  // namespace

std::string mainSpaceKVKey(std::string_view nodeId, std::string_view accountId) {
  return text::Trimmed(nodeId) + "_" + text::Trimmed(accountId);
}

std::string loadMainSpaceId(std::string_view nodeId, std::string_view accountId) {
  if (text::IsBlank(nodeId) || text::IsBlank(accountId)) return {};
  auto value = kv::GetBytes(kv::kScopeMainSpace, mainSpaceKVKey(nodeId, accountId));
  return value ? text::Trimmed(*value) : std::string();
}

void saveMainSpaceId(std::string_view nodeId, std::string_view accountId, std::string_view spaceId) {
  const std::string space = text::Trimmed(spaceId);
  if (text::IsBlank(nodeId) || text::IsBlank(accountId) || space.empty()) return;
  (void)kv::PutBytes(kv::kScopeMainSpace, mainSpaceKVKey(nodeId, accountId), space);
}

}  // namespace pc::api_impl::space_store
