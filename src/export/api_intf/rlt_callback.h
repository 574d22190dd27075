// The result sink every asynchronous operation answers through, exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pc::api_intf {

class IRltCallback {
 public:
  virtual ~IRltCallback() = default;
  virtual void OnError(int32_t code, const std::string& strCode, const std::string& message,
                       const std::string& data) = 0;
  virtual void OnSuccess(const std::string& data) = 0;
  // The same answer, with the log form of `data` written from the values it was encoded from: a
  // large answer need not be decoded again only to be logged. Only sinks that log use it.
  virtual void OnSuccessWithLogForm(const std::string& data, const std::function<std::string()>& /*logForm*/) {
    OnSuccess(data);
  }
};

// Operations receive the sink shared: one that finishes on a task of its own keeps it alive there.
using RltCallbackPtr = std::shared_ptr<IRltCallback>;

}  // namespace pc::api_intf
