// Conversation keys as the host names them ({nodeId, spaceId, convType, convId}): which space a key
// lives in, comparing and copying keys, and binding a key's space to the calling task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_active {

using vymodel::ConvUniqueModel;

// Memos always live in "main"; any other key in its trimmed space, "main" when blank.
std::string effectiveConvSpace(int32_t convType, std::string_view spaceId);
inline std::string effectiveConvSpace(const ConvUniqueModel& key) { return effectiveConvSpace(key.convType, key.spaceId); }

// Two missing keys are equal, one missing is not; else trimmed node ids, types, ids (byte for
// byte) and effective spaces must all match.
bool convUniqueEqual(const ConvUniqueModel* a, const ConvUniqueModel* b);
bool convUniqueEqual(const std::optional<ConvUniqueModel>& a, const std::optional<ConvUniqueModel>& b);

// A copy with the node id trimmed; none for none.
std::optional<ConvUniqueModel> cloneConvUnique(const ConvUniqueModel* key);

// Binds the key's effective space to the calling task unless that space is bound already; the
// binding restores the task's earlier one when it is released (or dropped). Empty for none.
[[nodiscard]] guard::CallSpaceBinding bindConvUniqueSpace(const ConvUniqueModel* key);

// The host's key with the selected node as its node; none (no conversation open) unless it names
// a conversation id and a type.
std::optional<ConvUniqueModel> normalizeActiveConvParam(const core::CoreInstance& inst, const ConvUniqueModel* key);

}  // namespace pc::api_impl::conv_active
