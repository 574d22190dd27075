// What the messages of one received batch share while the bridge delivers them: each
// conversation's translation settings, read from its row when the batch's first message of that
// conversation asks, so that a batch reads a conversation's row once however many of its messages
// are considered. A change the host makes meanwhile is seen from the next batch on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace pc::api_impl::engine_runtime {

class ReceivedBatch {
 public:
  using SettingsReader = std::function<nlohmann::json()>;
  // The conversation's settings, read through `read` the first time the batch asks for them.
  const nlohmann::json& translateSettings(int32_t convType, std::string_view convId, const SettingsReader& read);

 private:
  std::map<std::pair<int32_t, std::string>, nlohmann::json, std::less<>> translate_;
};

// The batch open on the calling thread; none outside a batch. Beginning replaces any batch left
// open; ending drops it, so the next batch reads afresh.
ReceivedBatch* currentReceivedBatch();
void beginReceivedBatch();
void endReceivedBatch();

}  // namespace pc::api_impl::engine_runtime
