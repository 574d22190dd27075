// Received messages offered to automatic translation, on the thread that delivered them: the
// decision runs there, and a message to translate waits in the process-wide queue that runs at
// most kMaxRecvTranslationsAtOnce translations at once, in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::msg_recv_translate {

// An offline burst of hundreds of texts must not become hundreds of requests at once.
inline constexpr size_t kMaxRecvTranslationsAtOnce = 4;

// Called right after the message's "OnMessageReceived" was queued.
void handleRecvedMsgIfNeedTr(core::CoreInstance& inst, const vymodel::Message& message);
// Translations ever queued in this process.
uint64_t queuedRecvTranslations();

}  // namespace pc::api_impl::msg_recv_translate
