// Parameter records of the exports that do their own work, and the start-up answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_static {

// LogBody ignores decode errors, so these defaults can reach the app log: a text without a level
// is written with level 0.
struct logParam {
  int32_t level = 0;
  std::string layer;
  std::string tId;
  std::string module;
  std::string msg;
  PC_JSONX_FIELDS(logParam, PC_JX(level), PC_JX(layer), PC_JX(tId), PC_JX(module), PC_JX(msg))
};

// `num` is a JSON number here and a JSON text in recordEventParam.
struct recordClickEventParam {
  int64_t num = 0;
  std::string eventKey;
  std::string ext;
  PC_JSONX_FIELDS(recordClickEventParam, PC_JX(num), PC_JX(eventKey), PC_JX(ext))
};

// The numbers num, sum and dur arrive as texts and are recorded as such; nothing on the way parses
// them or checks their form.
struct recordEventParam {
  std::string ext;
  std::string eventKey;
  std::string eventId;
  std::string num;
  std::string sum;
  std::string dur;
  PC_JSONX_FIELDS(recordEventParam, PC_JX(ext), PC_JX(eventKey), PC_JX(eventId), PC_JX(num), PC_JX(sum), PC_JX(dur))
};

struct recordExtEventParam {
  std::string ext;
  std::string eventKey;
  PC_JSONX_FIELDS(recordExtEventParam, PC_JX(ext), PC_JX(eventKey))
};

// Used only when the parameter text is not a bare integer: {"lfc":2} gives 2 and {} gives the
// default 0.
struct setAppLifeCycleSyncParam {
  int32_t lfc = 0;
  PC_JSONX_FIELDS(setAppLifeCycleSyncParam, PC_JX(lfc))
};

// Read in the same way as setAppLifeCycleSyncParam, as the second form after a bare integer.
struct setAppNetStatusSyncParam {
  int32_t status = 0;
  PC_JSONX_FIELDS(setAppNetStatusSyncParam, PC_JX(status))
};

struct setLanguageTypeParam {
  std::string language;
  PC_JSONX_FIELDS(setLanguageTypeParam, PC_JX(language))
};

struct setSysNtfOpenParam {
  // Optional, so that an explicit false differs from a missing member: false means "off", while a
  // missing one lets value decide.
  std::optional<bool> open;
  std::string value;
  PC_JSONX_FIELDS(setSysNtfOpenParam, PC_JX(open), PC_JX(value))
};

// Exactly one of three states: ok, blocked with multiOpenBlocked set, or neither flag set because
// no core was made. The message is empty only in the first.
struct initSDKResult {
  bool ok = false;
  // Also filled when the core is blocked; empty only when there is no core.
  std::string corePtr;
  bool multiOpenBlocked = false;
  std::string message;  // left out when empty
  PC_JSONX_FIELDS(initSDKResult, PC_JX(ok), PC_JX(corePtr), PC_JX(multiOpenBlocked), PC_JX(message, jsonx::kOpt))
};

}  // namespace pc::api_static
