// The host listener: one operation per event kind, each taking the event's payload JSON and its
// operation identifier, plus the one synchronous question the core can put to the host.
#pragma once

#include <string>

namespace pc::api_intf {

class IntfListener {
 public:
  virtual ~IntfListener() = default;

#define PC_LISTENER_EVENT(name, code, dropLine, payloadFormat, payloadNonEmptyOnly) \
  virtual void name(const std::string& payload, const std::string& operationId) = 0;
#include "export/api_intf/listener_events.def"

  // Asks the host; answers its text, or "" when it cannot be asked or does not answer.
  virtual std::string OnAppInfoRequested(const std::string& payload, const std::string& operationId) = 0;
};

}  // namespace pc::api_intf
