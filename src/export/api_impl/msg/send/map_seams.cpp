/*
 * Keeps the installed mapping steps as one shared constant set behind a mutex. An install copies
 * the set, edits the copy and swaps it in, so readers holding the earlier set are undisturbed.
 */
#include "export/api_impl/msg/send/map_seams.h"

#include <mutex>

namespace pc::api_impl::msg_send {
namespace {

std::mutex g_mapSeamsMu;
std::shared_ptr<const MapSeams>& mapSeamsSlot() {
  // Never freed, so the set stays usable while other statics are destroyed at exit.
  static auto* slot = new std::shared_ptr<const MapSeams>(std::make_shared<MapSeams>());
  return *slot;
}

}  // namespace

std::shared_ptr<const MapSeams> mapSeams() {
  std::lock_guard lock(g_mapSeamsMu);
  return mapSeamsSlot();
}

namespace detail {
void replaceMapSeams(const std::function<void(MapSeams&)>& edit) {
  // Held across copy, edit and swap, or two concurrent installs could lose one step. The edit must
  // not call mapSeams, which takes the same non-recursive mutex.
  std::lock_guard lock(g_mapSeamsMu);
  auto next = std::make_shared<MapSeams>(*mapSeamsSlot());
  edit(*next);
  mapSeamsSlot() = std::move(next);
}
}  // namespace detail

}  // namespace pc::api_impl::msg_send
