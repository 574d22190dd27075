// The inputs of a message's remind flag: the conversation's receive option and show name, and the
// platform's notice switch in the member setting of the selected space. A received batch reads
// each of them once: its messages share one snapshot per conversation and one switch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/map/msg_to_host.h"

namespace pc::api_impl::msg_map {

// The switch named by `field` in a member setting: open without a field, a setting or the key;
// otherwise a boolean as it is, a number when not 0, a text only for "1" or "true"; anything else
// closes it.
bool noticeSwitchOpen(const std::optional<nlohmann::json>& setting, std::string_view field);

class RemindBatch {
 public:
  using SnapReader = std::function<std::optional<ConvRemindSnap>()>;
  // The conversation's snapshot, read through `read` the first time it is asked for; none when
  // the read gave none.
  const ConvRemindSnap* snap(int32_t convType, std::string_view convId, const SnapReader& read);
  bool noticeSwitch(const std::function<bool()>& read);

 private:
  std::map<std::string, std::optional<ConvRemindSnap>> snaps_;  // by type and id
  std::optional<bool> switch_;
};

// The batch open on the calling thread; none outside a batch. Beginning replaces any batch left
// open; ending drops it, so the next batch reads afresh.
RemindBatch* currentRemindBatch();
void beginRemindBatch();
void endRemindBatch();

}  // namespace pc::api_impl::msg_map
