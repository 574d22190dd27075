// The shipper's own log lines and the guard that keeps them, and anything logged on the shipper's
// tasks, out of the shipment: a failing send must never produce records that are shipped in turn.
#pragma once

#include <string_view>

#include "vylog/biz/biz.h"
#include "vylog/entry.h"

namespace pc::clientlogsts {

// The module of every line the shipper writes. Business lines are written later on the business
// log's own queue thread, where no per-thread guard reaches, so the hook recognises them by it.
inline constexpr std::string_view kOwnModule = "clientlogsts";

// True for an entry the shipper wrote itself.
bool IsOwnLine(const vylog::Entry& entry);

// Marks the running thread as one of the shipper's own for the scope's lifetime: entries logged on
// it are not shipped. Scopes nest.
class ShipperScope {
 public:
  ShipperScope();
  ~ShipperScope();
  ShipperScope(const ShipperScope&) = delete;
  ShipperScope& operator=(const ShipperScope&) = delete;
};
bool InsideShipper();

// Process lines of the shipper: no operation identifier, the module above.
template <class... A>
void processInfo(std::string_view format, const A&... args) {
  biz::ProcessInfo("", kOwnModule, format, args...);
}
template <class... A>
void processWarn(std::string_view format, const A&... args) {
  biz::ProcessWarn("", kOwnModule, format, args...);
}
template <class... A>
void processError(std::string_view format, const A&... args) {
  biz::ProcessError("", kOwnModule, format, args...);
}

}  // namespace pc::clientlogsts
