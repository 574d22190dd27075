// Puts the conversation list events into the engine runtime, so the listener bridge's conversation
// reports reach the folder pages, and the sync-finish previews of the system conversations are built.
#pragma once

namespace pc::api_impl::conv_events {

void Install();

}  // namespace pc::api_impl::conv_events
