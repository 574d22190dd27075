// What a batch-send task says about itself: the progress key of each target, the texts the host
// shows, the one space of its targets and the node it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/msg_calls.h"

namespace pc::api_impl::core {
class Core;
}

namespace pc::api_impl::batch_send {

using Target = std::optional<vymodel::BatchConvUniqueModel>;
using Targets = std::vector<Target>;

// Task status.
inline constexpr int16_t kTaskSending = 1;
inline constexpr int16_t kTaskSent = 2;
inline constexpr int16_t kTaskFailed = 3;
// Progress mark of one target.
inline constexpr int16_t kMarkPending = 1;
inline constexpr int16_t kMarkHandedOver = 2;
inline constexpr int16_t kMarkFailed = 3;

// "<trimmed node>_<type>_<id>"; "" for no target.
std::string batchConvProgressKey(const Target& conv);
// "<handed over>/<targets>"; "" without targets.
std::string batchSendProgressText(const vymodel::BatchSendTask& task);
// The translated text of a status; "" for any other value.
std::string batchSendStatusText(int16_t status);
// The one space of every listed target; "" for a target without one, for mixed spaces, or for a
// list without targets.
std::string batchSendConvsSpaceId(const Targets& convs);
// The given node when not blank, else the first target's node, else the core's selected node.
std::string resolveBatchSendNodeId(const core::Core* c, std::string_view nodeId, const Targets& convs);
// The tasks whose targets are all in `spaceId`, with their space set to it.
std::vector<vymodel::BatchSendTask> filterBatchSendTasksBySpace(std::vector<vymodel::BatchSendTask> tasks,
                                                                std::string_view spaceId);

}  // namespace pc::api_impl::batch_send
