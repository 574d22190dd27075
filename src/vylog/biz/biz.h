// The business log: lines of the core instances, the process-wide services and the host, with the
// operation identifier, the account context under three-letter keys and the application meta keys.
// Messages are formatted at the call; lines are written in call order by one serial worker, so a
// call never waits for the log files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vylog/printf.h"

namespace pc::biz {

struct AppMeta {
  std::string DeviceId;
  std::string Platform;
  std::string AppVersion;
  std::string SdkVersion;
  std::string CoreVersion;
  std::string SystemVersion;
  int32_t LogLevel = 0;
  int32_t BuildType = 0;
  std::string CrashId;
  int32_t EnvType = 0;
  std::string Mt;
  std::string Arch;
  std::string DeviceName;
  std::string DeviceModel;
  std::string Language;
  std::string NetStatus;
  std::string ProductId;
};

struct LogAccountEnv {
  std::string AccountId;
  std::string AccountNo;
  std::string AccountName;
  std::string NodeId;
  std::string CoreId;
};

void SetAppMeta(const AppMeta& meta);
// Sets NetStatus, making a meta with only that field when none exists.
void SetNetStatus(std::string status);
// A copy of the current meta; none before the host's configuration is known.
std::optional<AppMeta> CurrentAppMeta();
// Forgets the meta (tests and a fresh start).
void ClearAppMeta();
// The current meta shared, not copied (null before the host configuration is known).
std::shared_ptr<const AppMeta> AppMetaSnapshot();

// Business levels, numbered apart from the logger's: written at debug, debug, info, warn, error, error.
enum class BizLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };
enum class LineForm { Simple, Full };

// Whether a business line of this level would be written now (the meta does not turn lines off
// and the process logger takes the level). Callers test it before they build a costly message.
bool Enabled(BizLevel level);
bool Enabled(int level);
// Whether the meta turns every line off (its LogLevel is negative).
bool LinesOff();

// One business call with ready arguments; the typed wrappers below end here.
void bizLogWithAccountEnv(int level, LineForm form, const LogAccountEnv* env, std::string_view layer,
                          std::string_view tid, std::string_view module, std::string_view format,
                          std::span<const vylog::FmtArg> args);

// The same with a message made by `message` when the line is written, on the log worker: for
// messages that cost more to make than to queue. `message` must not depend on the caller's state.
using MessageMaker = std::function<std::string()>;
void bizLogDeferred(int level, LineForm form, const LogAccountEnv* env, std::string_view layer, std::string_view tid,
                    std::string_view module, MessageMaker message);

// Layer "0": the module's text before its first blank, split at "."; the first piece is the module,
// each further piece (the second without "(*" and ")") becomes "piece- " in front of the message.
std::pair<std::string, std::string> formatBizLogModule(std::string_view layer, std::string_view module,
                                                       std::string_view message);

// Waits until every line queued so far has been written.
void Flush();

#define PC_BIZ_LOG_FN(Name, Level, Form)                                                               \
  template <class... A>                                                                              \
  void Name(const LogAccountEnv* env, std::string_view layer, std::string_view tid,                  \
            std::string_view module, std::string_view format, const A&... args) {                    \
    const std::array<vylog::FmtArg, sizeof...(A)> list{vylog::CallArg(args)...};                      \
    bizLogWithAccountEnv(static_cast<int>(Level), Form, env, layer, tid, module, format,              \
                         std::span<const vylog::FmtArg>(list.data(), list.size()));                  \
  }
PC_BIZ_LOG_FN(TracefWithEnv, BizLevel::Trace, LineForm::Simple)
PC_BIZ_LOG_FN(DebugfWithEnv, BizLevel::Debug, LineForm::Simple)
PC_BIZ_LOG_FN(InfofWithEnv, BizLevel::Info, LineForm::Simple)
PC_BIZ_LOG_FN(WarnfWithEnv, BizLevel::Warn, LineForm::Simple)
PC_BIZ_LOG_FN(ErrorfWithEnv, BizLevel::Error, LineForm::Full)
PC_BIZ_LOG_FN(FatalfWithEnv, BizLevel::Fatal, LineForm::Full)
PC_BIZ_LOG_FN(RecFullWithEnv, BizLevel::Info, LineForm::Full)
#undef PC_BIZ_LOG_FN

// Process lines: no account context, layer "0".
#define PC_BIZ_PROCESS_FN(Name, Level, Form)                                                           \
  template <class... A>                                                                              \
  void Name(std::string_view tid, std::string_view module, std::string_view format, const A&... args) { \
    const std::array<vylog::FmtArg, sizeof...(A)> list{vylog::CallArg(args)...};                      \
    bizLogWithAccountEnv(static_cast<int>(Level), Form, nullptr, "0", tid, module, format,            \
                         std::span<const vylog::FmtArg>(list.data(), list.size()));                  \
  }
PC_BIZ_PROCESS_FN(ProcessDebug, BizLevel::Debug, LineForm::Simple)
PC_BIZ_PROCESS_FN(ProcessInfo, BizLevel::Info, LineForm::Simple)
PC_BIZ_PROCESS_FN(ProcessWarn, BizLevel::Warn, LineForm::Simple)
PC_BIZ_PROCESS_FN(ProcessError, BizLevel::Error, LineForm::Full)
#undef PC_BIZ_PROCESS_FN

}  // namespace pc::biz
