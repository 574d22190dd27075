/*
 * Derives a task's keys, texts, space and node from its target list and marks, without changing
 * stored state. The progress key links the two: marks are filed under it, so code that writes or
 * reads a mark must build the key here.
 */
#include "export/api_impl/msg/batch_send/batch_send_texts.h"

#include <fmt/format.h>

#include "export/api_impl/core/instance/core.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::batch_send {

// Only the node is trimmed; the id goes in as it stands. Node " n1 ", type 2 and id "c9" give
// "n1_2_c9".
std::string batchConvProgressKey(const Target& conv) {
  if (!conv) return {};
  return fmt::format("{}_{}_{}", text::Trimmed(conv->nodeId), conv->convType, conv->convId);
}

std::string batchSendProgressText(const vymodel::BatchSendTask& task) {
  if (task.conv.empty()) return {};
  size_t handedOver = 0;
  for (const auto& conv : task.conv) {
    if (!conv) continue;
    auto mark = task.progress.find(batchConvProgressKey(conv));
    if (mark != task.progress.end() && mark->second == kMarkHandedOver) ++handedOver;
  }
  // Null targets are never counted as handed over but do count in the total: one handed over in a
  // list of A, null, B gives "1/3".
  return fmt::format("{}/{}", handedOver, task.conv.size());
}

std::string batchSendStatusText(int16_t status) {
  switch (status) {
    case kTaskSending:
      return i18n::T("cmn_sending_now");
    case kTaskSent:
      return i18n::T("cmn_send_ok");
    case kTaskFailed:
      return i18n::T("msg_send_fail");
    default:
      return {};
  }
}

std::string batchSendConvsSpaceId(const Targets& convs) {
  std::string space;
  for (const auto& conv : convs) {
    if (!conv) continue;
    std::string own = text::Trimmed(conv->spaceId);
    if (own.empty()) return {};
    // An empty space can only mean that no target has been seen yet, since blank ones have already
    // returned above.
    if (space.empty()) {
      space = std::move(own);
    } else if (own != space) {
      return {};
    }
  }
  return space;
}

std::string resolveBatchSendNodeId(const core::Core* c, std::string_view nodeId, const Targets& convs) {
  if (std::string given = text::Trimmed(nodeId); !given.empty()) return given;
  for (const auto& conv : convs) {
    if (conv && !text::IsBlank(conv->nodeId)) return text::Trimmed(conv->nodeId);
  }
  if (const core::CoreInstance* inst = core::InstOf(c)) return text::Trimmed(inst->selectNodeId());
  return {};
}

std::vector<vymodel::BatchSendTask> filterBatchSendTasksBySpace(std::vector<vymodel::BatchSendTask> tasks,
                                                                std::string_view spaceId) {
  std::vector<vymodel::BatchSendTask> out;
  for (auto& task : tasks) {
    // The targets' space is trimmed but spaceId is compared as given, so it must come without
    // surrounding blanks.
    if (batchSendConvsSpaceId(task.conv) != spaceId) continue;
    task.spaceId = std::string(spaceId);
    out.push_back(std::move(task));
  }
  return out;
}

}  // namespace pc::api_impl::batch_send
