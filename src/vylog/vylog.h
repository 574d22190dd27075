// The process-wide logger's package-level entry points.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "vylog/entry.h"
#include "vylog/formatter.h"
#include "vylog/logger.h"

namespace pc::ccontext {
class Context;  // the task context of the engine (pkg/ccontext)
}

namespace pc::vylog {

// Key/value list: key, value, key, value...; values of any JSON form.
using KV = std::vector<nlohmann::json>;

void Debug(const ccontext::Context* ctx, std::string_view msg, const KV& kv = {});
void Info(const ccontext::Context* ctx, std::string_view msg, const KV& kv = {});
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv = {});
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv = {});
// The engine's log call: level 3 warn, 4 info, 5/6 debug, anything else error; adds "native_caller".
void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv = {});
// Any level; the error, when given, becomes the field "error".
void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, const KV& kv = {});
// Any level with a ready field map (no context, no extractor).
void LogFields(Level level, std::string_view msg, Fields fields);

// ---- the process logger ----------------------------------------------------------------------

// Whether the process logger writes entries of this level; callers test it before they build a
// costly line.
bool LevelEnabled(Level level);

// The current process logger; a call that read it finishes with it even if Init replaces it.
LoggerPtr ProcessLogger();
// Installs a new process logger; an empty hook list becomes one console hook on stdout; a null
// formatter selects JSON. Hooks of the previous logger are not carried over.
void Init(Level level, std::string module, FormatterPtr formatter, std::vector<HookPtr> hooks);
// Appends a hook to the current process logger (a later Init drops it).
void AddHook(HookPtr hook);
// Restores the load-time default: debug, no module, JSON, console on stdout.
void ResetToDefault();

// ---- context fields --------------------------------------------------------------------------

// Given a task context, the fields it contributes (empty for none).
using ContextFieldsExtractor = std::function<Fields(const ccontext::Context*)>;
void SetContextFieldsExtractor(ContextFieldsExtractor extractor);

// key, value, ... → map. Text keys as they are, other keys by their "%v" text; later keys win;
// an odd element goes under the empty key.
Fields kvToMap(const KV& kv);
// The context's fields (when a context and an extractor exist).
Fields ContextFields(const ccontext::Context* ctx);
// The context's fields overlaid by the pairs.
Fields mergeContextKV(const ccontext::Context* ctx, const KV& kv);
// With an error sets "error" to its text (overwriting a pair of that name).
void appendErrorToMap(Fields& fields, const errs::Error& err);

}  // namespace pc::vylog
