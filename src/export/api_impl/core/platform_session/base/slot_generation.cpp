/*
 * Keeps one counter and one mutex per node and account pair, created on first use by any of the
 * three functions. A worker reads the generation before it starts and hands it back to
 * WithSlotGeneration with its write, which is dropped if EndSlotSession raised the counter in
 * between.
 */
#include "export/api_impl/core/platform_session/base/slot_generation.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "compat/session/records.h"

namespace pc::api_impl::platform_session {
namespace {

struct SlotState {
  std::mutex mu;
  uint64_t generation = 0;
};

std::shared_ptr<SlotState> StateOf(std::string_view nodeId, std::string_view accountId) {
  static std::mutex registry_mu;
  // Allocated once and not deleted, so the map outlives static destruction; entries stay too,
  // keeping a slot's generation for the life of the process.
  static auto* registry = new std::map<std::string, std::shared_ptr<SlotState>>();
  const std::string key = session::TrimSpace(nodeId) + "_" + session::TrimSpace(accountId);
  std::lock_guard lk(registry_mu);
  auto& s = (*registry)[key];
  if (!s) s = std::make_shared<SlotState>();
  return s;
}

}  // namespace

uint64_t SlotSessionGeneration(std::string_view nodeId, std::string_view accountId) {
  auto s = StateOf(nodeId, accountId);
  std::lock_guard lk(s->mu);
  return s->generation;
}

void EndSlotSession(std::string_view nodeId, std::string_view accountId) {
  if (session::TrimSpace(nodeId).empty() || session::TrimSpace(accountId).empty()) return;
  auto s = StateOf(nodeId, accountId);
  std::lock_guard lk(s->mu);
  ++s->generation;
}

bool WithSlotGeneration(std::string_view nodeId, std::string_view accountId, uint64_t generation,
                        const std::function<void()>& fn) {
  auto s = StateOf(nodeId, accountId);
  std::lock_guard lk(s->mu);
  if (s->generation != generation) return false;
  // Runs with the slot's mutex held: calling back into this slot's functions from `fn` would
  // deadlock.
  fn();
  return true;
}

}  // namespace pc::api_impl::platform_session
