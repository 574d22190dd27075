// The host's event callback as a listener: each event becomes one envelope handed to the host.
// A listener speaks only while the core it was registered for is the active one.
#pragma once

#include <string>
#include <string_view>

#include "export/api_intf/intf_listener.h"
#include "export/pc_impl/host_types.h"

namespace pc::api_impl::listener {

class coreListenerCallback final : public api_intf::IntfListener {
 public:
  coreListenerCallback(cb callback, void* extra, std::string uniqueId)
      : callback(callback), extra(extra), uniqueId(std::move(uniqueId)) {}

#define PC_LISTENER_EVENT(name, code, dropLine, payloadFormat, payloadNonEmptyOnly) \
  void name(const std::string& payload, const std::string& operationId) override;
#include "export/api_intf/listener_events.def"

  std::string OnAppInfoRequested(const std::string& payload, const std::string& operationId) override;

  // Not part of the host listener interface: nothing in the core reaches them.
  void OnTranslateLangChanged(const std::string& payload, const std::string& operationId);
  void OnTranslateSwitchChanged(const std::string& payload, const std::string& operationId);

  const cb callback;       // called as callback(extra, envelope)
  void* const extra;       // the host's value, passed back unchanged
  const std::string uniqueId;  // pointer text of the core active at registration

 private:
  struct EventSpec {
    std::string_view name;
    int32_t code;
    bool dropLine;
    const char* payloadFormat;
    bool payloadNonEmptyOnly;
  };
  void deliver(const EventSpec& event, const std::string& payload, const std::string& operationId) const;
};

// True when the listener must stay silent: missing, without callback, no core active, or the
// active core is not the one it was registered for.
bool _checkCoreListenerInValid(const coreListenerCallback* l);

}  // namespace pc::api_impl::listener
