// Log lines of a core instance: business log lines carrying the instance's account environment
// (account, number, name, node, instance id), or the process form when there is no instance.
//
//   LogT/LogD/LogI/LogW   simple form at trace/debug/info/warning
//   LogE/LogF             full form at error/fatal (fatal is written as error), with the stack
//   LogR                  full form at info
//   LogDW/LogWW           simple debug/warning, with the stack
//   LogEOrW/LogFOrW       full error/fatal when the account environment names an account; else a
//                         simple warning ("err2warn- " put in front for LogEOrW), with the stack
#pragma once

#include <array>
#include <functional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vylog/printf.h"

namespace pc::api_impl::core {

class CoreInstance;

// A log format that remembers where it was written, so an empty module can name the call site.
struct LogFormat {
  std::string_view text;
  std::source_location where;
  LogFormat(const char* t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  LogFormat(std::string_view t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  LogFormat(const std::string& t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

// EPlain: an error line as given, without the stack (Core::LogE without an instance).
enum class InstLogKind { T, D, I, W, E, F, R, DW, WW, EOrW, FOrW, EPlain };

// One instance line; `inst` may be null (process form, same level).
void logWrite(const CoreInstance* inst, InstLogKind kind, std::string_view tid, std::string_view module,
              const LogFormat& format, std::span<const vylog::FmtArg> args);

// One instance line whose message is made when the line is written, on the log worker (kinds T, D,
// I, W and R; the others are made at once). `module` names the module: it is not taken from the
// call site.
void logWriteDeferred(const CoreInstance* inst, InstLogKind kind, std::string_view tid, std::string_view module,
                      std::function<std::string()> message);

// "qualified.name file_dir/file.cpp:line" of a source location ("" when it names nothing).
std::string callSiteModule(const std::source_location& where);

#define PC_INST_LOG_FN(Name, Kind)                                                                   \
  template <class... A>                                                                            \
  void Name(const CoreInstance* inst, std::string_view tid, std::string_view module, LogFormat format, \
            const A&... args) {                                                                    \
    const std::array<vylog::FmtArg, sizeof...(A)> list{vylog::CallArg(args)...};                     \
    logWrite(inst, InstLogKind::Kind, tid, module, format,                                         \
             std::span<const vylog::FmtArg>(list.data(), list.size()));                            \
  }
PC_INST_LOG_FN(LogT, T)
PC_INST_LOG_FN(LogD, D)
PC_INST_LOG_FN(LogI, I)
PC_INST_LOG_FN(LogW, W)
PC_INST_LOG_FN(LogE, E)
PC_INST_LOG_FN(LogF, F)
PC_INST_LOG_FN(LogR, R)
PC_INST_LOG_FN(LogDW, DW)
PC_INST_LOG_FN(LogWW, WW)
PC_INST_LOG_FN(LogEOrW, EOrW)
PC_INST_LOG_FN(LogFOrW, FOrW)
PC_INST_LOG_FN(LogEPlain, EPlain)
#undef PC_INST_LOG_FN

// ---- diagnostics lines ----

using LogArgs = std::vector<vylog::FmtArg>;

// (message + " key=%v" per complete pair, the values). A trailing key without value is dropped.
std::pair<std::string, LogArgs> kvFieldsToLogFormat(std::string_view message, const LogArgs& pairs);
// operationID, userCtxPtr, dbPath, accountID, loginUserID, loggedIn, ombrixInited, ombrixLoginStatus,
// isSessionActive[, coreMgrState]; for no instance only operationID and coreInst "nil".
LogArgs coreInstanceDiagFields(const CoreInstance* inst, std::string_view operationId, std::string_view mgrState);
// Info line of the diagnostics pairs and the extra pairs.
void logCoreInstanceDiagWithMgr(std::string_view message, const CoreInstance* inst, std::string_view operationId,
                                std::string_view mgrState, const LogArgs& extra = {});
// Debug line with the manager state read from the installed source.
void logCoreInstanceDiagDebug(std::string_view message, const CoreInstance* inst, std::string_view operationId,
                              const LogArgs& extra = {});
// The manager installs the text "activeKey=%s coreCount=%d" source (read under its read lock).
using ManagerStateSource = std::string (*)();
void SetManagerStateSource(ManagerStateSource source);

}  // namespace pc::api_impl::core
