/*
 * Answers the two menu questions by calling an installed function pointer, or DefaultCore while
 * that pointer is null.
 */
#include "export/api_impl/core/instance/operate_menu_calls.h"

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// InstalledCalls is keyed by type, so the two structs stay distinct although they have the same
// shape; one shared type would let the later installer overwrite the earlier one.
void SetConvOperateMenuCall(OperateMenuSync body) { InstalledCalls<ConvOperateMenuCall>::Set({body}); }

void SetMsgOperateMenuCall(OperateMenuSync body) { InstalledCalls<MsgOperateMenuCall>::Set({body}); }

std::string Core::ConvGetOperateListSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<ConvOperateMenuCall>::Get().body) return fn(*this, params, operationId);
  return DefaultCore::ConvGetOperateListSync(params, operationId);
}

std::string Core::MsgGetOperateListSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<MsgOperateMenuCall>::Get().body) return fn(*this, params, operationId);
  return DefaultCore::MsgGetOperateListSync(params, operationId);
}

}  // namespace pc::api_impl::core
