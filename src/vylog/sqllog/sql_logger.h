// The statement log of the database access layer: failed statements as errors, slow ones as
// warnings and, at the info level, every statement as a debug line. Statements are logged as
// prepared, with their placeholders: bound values (message texts, tokens) never reach a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "vylog/entry.h"
#include "vylog/vylog.h"

namespace pc::sqllog {

// The access layer's logging level, in rising order.
enum class Level : int { Silent = 1, Error = 2, Warn = 3, Info = 4 };

// One argument of a notice: a value or an error.
struct Arg {
  Arg(const errs::Error& e) : err(e), value(errs::Text(e)) {}
  template <class T>
    requires std::is_constructible_v<nlohmann::json, const T&> && (!std::is_convertible_v<const T&, errs::Error>)
  Arg(const T& v) : value(v) {}
  errs::Error err;
  nlohmann::json value;
};

// The statement text (with placeholders) and the rows affected, -1 when unknown.
using StatementGetter = std::function<std::pair<std::string, int64_t>()>;

// The name of the access layer: the key of the caller position field.
inline constexpr const char* kLayerName = "sqlite";

class SqlLogger {
 public:
  Level LogLevel = Level::Silent;
  bool IgnoreRecordNotFoundError = false;
  std::chrono::nanoseconds SlowThreshold{0};  // zero turns slow-statement marking off

  // A separate logger at `level` with the same flag and threshold.
  SqlLogger LogMode(Level level) const;

  // Notices of the layer, written whatever LogLevel is; the message is not a format.
  void Info(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args = {}) const;
  void Warn(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args = {}) const;
  // A leading error argument becomes the entry's error; the others the fields "args[i]".
  void Error(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args = {}) const;

  // After each statement. `err` of the record-not-found kind (errs::ErrRecordNotFound()) is a
  // failure unless IgnoreRecordNotFoundError. `where` is the code that issued the statement.
  void Trace(const ccontext::Context* ctx, vylog::TimePoint start, const StatementGetter& statement,
             const errs::Error& err, std::source_location where = std::source_location::current()) const;
  // The same with a ready statement text and elapsed time.
  void Trace(const ccontext::Context* ctx, std::string_view sql_with_placeholders, int64_t rows,
             std::chrono::nanoseconds elapsed, const errs::Error& err,
             std::source_location where = std::source_location::current()) const;

 private:
  void TraceElapsed(const ccontext::Context* ctx, std::chrono::nanoseconds elapsed,
                    const StatementGetter& statement, const errs::Error& err,
                    const std::source_location& where) const;
};

// "%v" text of a duration: 200ms, 1.5s, 2m0s, 350µs.
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace pc::sqllog
