// A per-slot session generation: it moves whenever the slot's session ends (sign-out, removal,
// dead token), so work that started before can tell that its result no longer belongs to a live
// session. Changes and the guarded writes of one slot are serialised by the slot's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace pc::api_impl::platform_session {

uint64_t SlotSessionGeneration(std::string_view nodeId, std::string_view accountId);
// Moves the slot's generation on; blank identifiers do nothing.
void EndSlotSession(std::string_view nodeId, std::string_view accountId);
// Runs `fn` under the slot's lock when the generation is still `generation`; false (and `fn` not
// run) when it moved.
bool WithSlotGeneration(std::string_view nodeId, std::string_view accountId, uint64_t generation,
                        const std::function<void()>& fn);

}  // namespace pc::api_impl::platform_session
