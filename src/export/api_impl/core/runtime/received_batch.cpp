/*
 * Keeps one optional batch per thread and caches translation settings in it by conversation type
 * and id, so batches on different threads share nothing and need no lock.
 */
#include "export/api_impl/core/runtime/received_batch.h"

#include <optional>

namespace pc::api_impl::engine_runtime {
namespace {

thread_local std::optional<ReceivedBatch> t_receivedBatch;

}  // namespace

// An empty reader yields an empty object, which is cached like any other answer. The reference
// survives later insertions, as std::map nodes do not move, but not the end of the batch.
const nlohmann::json& ReceivedBatch::translateSettings(int32_t convType, std::string_view convId,
                                                       const SettingsReader& read) {
  auto key = std::make_pair(convType, std::string(convId));
  auto it = translate_.find(key);
  if (it == translate_.end()) it = translate_.emplace(std::move(key), read ? read() : nlohmann::json::object()).first;
  return it->second;
}

ReceivedBatch* currentReceivedBatch() { return t_receivedBatch ? &*t_receivedBatch : nullptr; }
void beginReceivedBatch() { t_receivedBatch.emplace(); }
void endReceivedBatch() { t_receivedBatch.reset(); }

}  // namespace pc::api_impl::engine_runtime
