// A core for boundary tests: its operations answer as the parameters' "answer" member says, and
// it keeps the boundary's log records of its calls.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/api_intf/instance_log.h"
#include "export/api_model/default_core.h"

namespace pc::testing {

inline constexpr const char* kScriptedCorePtr = "0x7e57c0de";

// Answers by the "answer" member of the parameters:
//   "ok" → "ok"; "tid" → the operation identifier; "json" → {"a":1}; "emptyMap" → {}; "emptyList" → [];
//   "nullRecord" → null; "none" → ""; "http0" → HTTP error (0, "", "m"); "http429" → (429, "SYS_BUSY", "busy");
//   "notLoggedIn" → 50102; "coded" → coded error 10002; "throw" → throws; "drop" → never answers;
//   "twice" → answers "first" then "second"; "worker" → answers "ok" from another thread;
//   "throwAfterAnswer" → answers "ok" then throws.
// MsgSend and AuthLoginByPassword (sign-in) use the script; every other operation has its default.
// Synchronous: MsgCreateTextSync, TimeFormatSync and ConvSetActiveSync answer the "answer" member
// ("throw" throws).
class ScriptedCore final : public api_intf::DefaultCore, public api_intf::InstanceLog {
 public:
  void MsgSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthLoginByPassword(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  std::string MsgCreateTextSync(const std::string& params, const std::string& operationId) override;
  std::string TimeFormatSync(const std::string& params, const std::string& operationId) override;
  std::string ConvSetActiveSync(const std::string& params, const std::string& operationId) override;

  struct LogLine {
    vylog::Level level;
    std::string operationId;
    std::string msg;
  };
  bool WriteInstanceLog(vylog::Level level, std::string_view operationId, std::string_view msg) const override;
  std::vector<LogLine> TakeLog();

 private:
  void Script(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback);
  std::string SyncScript(const std::string& params);

  mutable std::mutex mu_;
  mutable std::vector<LogLine> log_;
};

// Makes `core` the active core with kScriptedCorePtr (null: no active core).
void ActivateScriptedCore(std::shared_ptr<ScriptedCore> core);

}  // namespace pc::testing
