/*
 * Holds one process-wide set of optional history steps behind a mutex. Installing and resetting
 * change the set under the lock; a history call takes a copy and runs the steps from it through
 * the apply functions, outside the lock.
 */
#include "export/api_impl/msg/history/history_seams.h"

#include <mutex>

namespace pc::api_impl::msg_history {
namespace {

// Function-local statics are built on first use, so a step can be installed during static
// initialisation.
std::mutex& seamsMu() {
  static std::mutex mu;
  return mu;
}
HistorySeams& seamsState() {
  static HistorySeams seams;
  return seams;
}

}  // namespace

namespace detail {
void editHistorySeams(const std::function<void(HistorySeams&)>& edit) {
  // The lock is held while edit runs, so edit must not call back into these functions: the mutex
  // is not recursive.
  std::lock_guard lock(seamsMu());
  edit(seamsState());
}
}  // namespace detail

void resetHistorySeams() {
  std::lock_guard lock(seamsMu());
  seamsState() = HistorySeams{};
}

HistorySeams historySeams() {
  std::lock_guard lock(seamsMu());
  return seamsState();
}

void applyC2CPeerReadWatermark(const HistorySeams& seams, core::CoreInstance& inst, const std::string& spaceId,
                               int32_t convType, const std::string& convId, std::vector<vymodel::Message>& msgs) {
  // Calling an empty std::function would throw, so a step that is not installed is skipped.
  if (seams.applyC2CPeerReadWatermark) seams.applyC2CPeerReadWatermark(inst, spaceId, convType, convId, msgs);
}

void applyGroupPeerReadWatermark(const HistorySeams& seams, core::CoreInstance& inst, const std::string& spaceId,
                                 int32_t convType, const std::string& convId, std::vector<vymodel::Message>& msgs) {
  if (seams.applyGroupPeerReadWatermark) seams.applyGroupPeerReadWatermark(inst, spaceId, convType, convId, msgs);
}

void applyRelationAccountFromGroupMsg(const HistorySeams& seams, core::CoreInstance& inst,
                                      const sdk_struct::MsgStruct& msg) {
  if (seams.applyRelationAccountFromGroupMsg) seams.applyRelationAccountFromGroupMsg(inst, msg);
}

}  // namespace pc::api_impl::msg_history
