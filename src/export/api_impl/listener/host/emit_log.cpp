/*
 * Writes the log lines for an event's steps towards the host, on the instance's log or, when no
 * instance is active, on the process log.
 */
#include "export/api_impl/listener/host/emit_log.h"

#include "export/api_impl/listener/host/event_queues.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::listener {

void logListenerEmit(const core::CoreInstance& inst, std::string_view phase, std::string_view queueName,
                     std::string_view name, size_t payloadBytes, int64_t costMs) {
  constexpr const char* kFormat = "%s phase=%s queue=%s event=%s payloadBytes=%v costMs=%v";
  // Other phases, such as "hold", "failed" or "dropInactive", stay at info even for
  // OnMessageReceived, so a lost event shows without debug logging.
  const bool routine = phase == "enqueue" || phase == "run" || phase == "done";
  if (queueName == kQueueInstance && routine && isHighRateListenerEvent(name)) {
    inst.LogD("", "", kFormat, kListenerEmit, phase, queueName, name, payloadBytes, costMs);
  } else {
    inst.LogI("", "", kFormat, kListenerEmit, phase, queueName, name, payloadBytes, costMs);
  }
}

void logAppDropNil(std::string_view name, size_t payloadBytes) {
  biz::ProcessInfo("", "", "%s phase=dropNil queue=%s event=%s payloadBytes=%v", kListenerEmit, kQueueApp, name,
                   payloadBytes);
}

}  // namespace pc::api_impl::listener
