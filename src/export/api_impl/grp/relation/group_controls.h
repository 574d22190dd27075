// The group controls read from a relation's setting object, their changes, and the event that
// announces them to the host.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::group_relation {

// Whether messages of the group take part in read receipts: not when "forceCloseReadStatus" reads
// as true; else "showReadStatus" when the setting has it; else yes.
bool groupNeedReadReceipt(const nlohmann::json& setting);

// The read-receipt controls that differ: "forceCloseReadStatus" and "enableReadStatusModify" (true
// when absent), each with its new value.
nlohmann::json readReceiptControlDelta(const nlohmann::json& oldSetting, const nlohmann::json& newSetting);
// The read-receipt delta plus "msgSendTimeGap" when the gaps differ.
nlohmann::json groupControlChangeDelta(const nlohmann::json& oldSetting, const nlohmann::json& newSetting);

// "OnGroupControlChanged" {"groupId", "convId", "spaceId", "change"} on the instance's queue.
void emitGroupControlChanged(core::CoreInstance& inst, std::string_view groupId, const nlohmann::json& change);

}  // namespace pc::api_impl::group_relation
