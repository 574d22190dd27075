// Host events are never delivered on the task that raises them: each goes onto the serial queue of
// the instance that raised it, or onto the process-wide app queue for events that must reach
// whichever instance is active when they run. One worker per queue calls the host listener.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_intf/intf_listener.h"
#include "pkg/queue/async_con_cnt_queue.h"

namespace pc::api_impl::listener {

using ListenerPtr = std::shared_ptr<api_intf::IntfListener>;
// One queued event: calls one listener method with the event's payload.
using ListenerCall = std::function<void(const ListenerPtr& listener)>;

inline constexpr std::string_view kQueueInstance = "instance";
inline constexpr std::string_view kQueueApp = "app";

// Queues an event of `inst` on its own queue, after the space and active filters. Nothing without
// an instance or a call.
void emitListener(const core::CoreInstancePtr& inst, std::string_view name, std::string payload, ListenerCall call);
// Delivers, on the instance's queue, the events it held while no listener had ever been set;
// run when the host sets a listener.
void releaseHeldInstanceEvents(const core::CoreInstancePtr& inst);
// Queues an application-wide event; dropped while no core is active.
void emitAppListener(std::string_view name, std::string payload, ListenerCall call);
// emitAppListener that tells whether the event was queued for the host.
bool queueAppListener(std::string_view name, std::string payload, ListenerCall call);
// Runs one queued event (both queues' workers).
void runListenerEmit(const core::CoreInstancePtr& inst, std::string_view queueName, std::string_view name,
                     const std::string& payload, const ListenerCall& call);

// The app queue, made when there is none.
queue::AsyncSerialQueuePtr ensureAppListenerQueue();
// Stops the app queue (pending events dropped) and forgets it; a later app event makes a new one.
void quitAppListenerQueue();
// Stops the instance's queue (pending events dropped) and clears it, with the quit line; later
// events of the instance are dropped.
void quitInstanceListenerQueue(core::CoreInstance& inst);

// The instance's host listener (read lock).
ListenerPtr currentListener(const core::CoreInstance& inst);
// The instance is the active core's instance, or no core is active.
bool isActiveCore(const core::CoreInstance& inst);

// A new-message payload of a background instance with inactiveAccount, accountId and (when the
// message has none) nodeId added; never loses the event.
std::string enrichInactiveMessageNotifyPayload(const core::CoreInstance& inst, std::string_view payload);

// Waits (at most `limit`) until every event the instance queued before this call has been
// delivered, so a call can answer after the events it raised. True when they were; false at the
// limit, on a queue that refused the wait, or when called from an instance-queue event itself.
bool waitInstanceEventsDelivered(const core::CoreInstance& inst, std::chrono::milliseconds limit);

// Events written at debug level on the instance queue for enqueue/run/done.
bool isHighRateListenerEvent(std::string_view name);

}  // namespace pc::api_impl::listener
