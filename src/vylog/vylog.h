// The process-wide logger's package-level entry points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::ccontext {
class Context;  // the task context of the engine (pkg/ccontext)
}

namespace pc::vylog {

// A smaller number is more severe.
enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// Key/value list: key, value, key, value...; values of any JSON form.
using KV = std::vector<nlohmann::json>;

void Debug(const ccontext::Context* ctx, std::string_view msg, const KV& kv = {});
void Info(const ccontext::Context* ctx, std::string_view msg, const KV& kv = {});
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv = {});
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv = {});
// The engine's log call: level 3 warn, 4 info, 5/6 debug, anything else error; adds "native_caller".
void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv = {});

}  // namespace pc::vylog
