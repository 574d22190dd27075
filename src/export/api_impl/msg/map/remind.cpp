/*
 * Settles a message's notice switch from loose JSON and keeps a thread's remind inputs for the
 * length of a batch. beginRemindBatch opens the batch, snap and noticeSwitch fill it on first use,
 * and endRemindBatch drops it. Pointers that snap gave out end with it.
 */
#include "export/api_impl/msg/map/remind.h"

namespace pc::api_impl::msg_map {
namespace {

thread_local std::optional<RemindBatch> t_remindBatch;

}  // namespace

bool noticeSwitchOpen(const std::optional<nlohmann::json>& setting, std::string_view field) {
  if (field.empty() || !setting || !setting->is_object()) return true;
  auto it = setting->find(field);
  if (it == setting->end()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() != 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>() != 0;
  if (it->is_number_float()) return it->get<double>() != 0;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    return s == "1" || s == "true";
  }
  return false;
}

const ConvRemindSnap* RemindBatch::snap(int32_t convType, std::string_view convId, const SnapReader& read) {
  // The separator keeps type 1 with id "23" apart from type 12 with id "3".
  std::string key = std::to_string(convType);
  key += '\x1f';
  key += convId;
  auto it = snaps_.find(key);
  // A read that gave none is stored as well, so it is not repeated within the batch.
  if (it == snaps_.end()) it = snaps_.emplace(std::move(key), read ? read() : std::nullopt).first;
  return it->second ? &*it->second : nullptr;
}

bool RemindBatch::noticeSwitch(const std::function<bool()>& read) {
  if (!switch_) switch_ = read ? read() : true;
  return *switch_;
}

RemindBatch* currentRemindBatch() { return t_remindBatch ? &*t_remindBatch : nullptr; }
void beginRemindBatch() { t_remindBatch.emplace(); }
void endRemindBatch() { t_remindBatch.reset(); }

}  // namespace pc::api_impl::msg_map
