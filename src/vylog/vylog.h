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
#include "vylog/kv_arg.h"
#include "vylog/logger.h"

namespace pc::ccontext {
class Context;  // the task context of the engine (pkg/ccontext)
}

namespace pc::vylog {

// Key/value list: key, value, key, value...; values of any JSON form.
using KV = std::vector<nlohmann::json>;

// Each call comes in two forms that write the same line: a braced list of texts, numbers, truth
// values, null and JSON values is read in place (`KVArgs`); any other list is made into JSON values
// first (`KV`).
void Debug(const ccontext::Context* ctx, std::string_view msg, KVArgs kv = {});
void Debug(const ccontext::Context* ctx, std::string_view msg, const KV& kv);
void Info(const ccontext::Context* ctx, std::string_view msg, KVArgs kv = {});
void Info(const ccontext::Context* ctx, std::string_view msg, const KV& kv);
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, KVArgs kv = {});
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv);
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, KVArgs kv = {});
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv);
// The engine's log call: level 3 warn, 4 info, 5/6 debug, anything else error; adds "native_caller".
void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, KVArgs kv = {});
void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv);
// Any level; the error, when given, becomes the field "error".
void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, KVArgs kv = {});
void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, const KV& kv);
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

// Where a task context's fields go; keys and values are copied.
class ContextFieldsOut {
 public:
  virtual void Text(std::string_view key, std::string_view value) = 0;
  virtual void Value(std::string_view key, const nlohmann::json& value) = 0;

 protected:
  ~ContextFieldsOut() = default;
};
// Given a task context, writes the fields it contributes (none for none), into buffers each thread
// keeps, so that a line's context costs no allocation.
using ContextFieldsWriter = std::function<void(const ccontext::Context*, ContextFieldsOut&)>;
void SetContextFieldsWriter(ContextFieldsWriter writer);
// The same from a function that makes the fields (replaces the writer, as the writer replaces it).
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
