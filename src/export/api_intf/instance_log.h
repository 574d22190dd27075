// Implemented by a core whose boundary records belong in its instance's log (instance, node and
// account added); the boundary writes to the process log otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vylog/vylog.h"

namespace pc::api_intf {

class InstanceLog {
 public:
  virtual ~InstanceLog() = default;
  // False when the core has no instance; the caller then writes the record to the process log.
  virtual bool WriteInstanceLog(vylog::Level level, std::string_view operationId, std::string_view msg) const = 0;
  // The same with a record whose text `make` builds when it is written (possibly on the log
  // worker); `make` is taken only when the record is written here. By default the text is built
  // at once.
  virtual bool WriteInstanceLogDeferred(vylog::Level level, std::string_view operationId,
                                        std::function<std::string()>& make) const {
    return WriteInstanceLog(level, operationId, make());
  }
};

}  // namespace pc::api_intf
