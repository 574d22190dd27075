// Records of the host boundary: to the instance log of the core a call reached, else the process log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "export/api_intf/icore.h"
#include "vylog/vylog.h"

namespace pc::pc_impl {

void pcLog(vylog::Level level, std::string_view operationId, const api_intf::ICore* core, std::string_view msg);
inline void pcLogD(std::string_view opId, const api_intf::ICore* core, std::string_view msg) {
  pcLog(vylog::Level::Debug, opId, core, msg);
}
inline void pcLogI(std::string_view opId, const api_intf::ICore* core, std::string_view msg) {
  pcLog(vylog::Level::Info, opId, core, msg);
}
inline void pcLogW(std::string_view opId, const api_intf::ICore* core, std::string_view msg) {
  pcLog(vylog::Level::Warn, opId, core, msg);
}
inline void pcLogE(std::string_view opId, const api_intf::ICore* core, std::string_view msg) {
  pcLog(vylog::Level::Error, opId, core, msg);
}

// Whether a record of this level would be written now; callers test it before they build one.
bool pcLogEnabled(vylog::Level level);
// A record whose text `make` builds when it is written, on the log worker, so the calling thread
// neither formats nor sanitises. `make` must own what it reads. Error records are built at once.
void pcLogDeferred(vylog::Level level, std::string_view operationId, const api_intf::ICore* core,
                   std::function<std::string()> make);

// The same with the active core.
void pcLogActive(vylog::Level level, std::string_view operationId, std::string_view msg);
inline void pcLogActiveD(std::string_view opId, std::string_view msg) { pcLogActive(vylog::Level::Debug, opId, msg); }
inline void pcLogActiveI(std::string_view opId, std::string_view msg) { pcLogActive(vylog::Level::Info, opId, msg); }
inline void pcLogActiveW(std::string_view opId, std::string_view msg) { pcLogActive(vylog::Level::Warn, opId, msg); }
inline void pcLogActiveE(std::string_view opId, std::string_view msg) { pcLogActive(vylog::Level::Error, opId, msg); }

// The loggable form of a payload: secrets masked, cut at 4096 bytes.
std::string sanitizeLogPayload(std::string_view payload);

}  // namespace pc::pc_impl
