/*
 * Turns database statements and notices into process logger lines. Notices go straight through,
 * while both Trace forms drop out below the error level and otherwise meet in TraceElapsed. That
 * method sorts a statement into failed, slow or ordinary, checks that the process logger writes
 * the matching level, and only then asks for the statement text and builds the key/value list.
 */
#include "vylog/sqllog/sql_logger.h"

#include <fmt/format.h>

namespace pc::sqllog {
namespace {

// "1.500" becomes "1.5" and "2.000" becomes "2". Text without a point is returned early, or "100"
// would lose its zeros; the point also stops the loop.
std::string TrimZeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The caller position as "dir/file.cpp:line": the last directory and the file name.
std::string Position(const std::source_location& where) {
  std::string_view file = where.file_name();
  const auto last = file.rfind('/');
  // "/a/b/c.cpp" is cut to "b/c.cpp". A slash at index 0 is left alone, because last - 1 would
  // wrap round.
  if (last != std::string_view::npos && last > 0) {
    const auto prev = file.rfind('/', last - 1);
    file.remove_prefix(prev == std::string_view::npos ? 0 : prev + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negated as unsigned, since the most negative int64_t has no positive counterpart.
  const uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000) out = fmt::format("{}ns", u);
  else if (u < 1000000) out = TrimZeros(fmt::format("{:.3f}", u / 1e3)) + "µs";
  else if (u < 1000000000) out = TrimZeros(fmt::format("{:.6f}", u / 1e6)) + "ms";
  else {
    // 90.5 s splits into 90 whole seconds and 500000000 ns, then h = 0, m = 1, s = 30, giving
    // "1m30.5s". Zero minutes are kept once there are hours: 3600 s gives "1h0m0s".
    const uint64_t total_s = u / 1000000000, frac = u % 1000000000;
    const uint64_t h = total_s / 3600, m = (total_s / 60) % 60, s = total_s % 60;
    std::string sec = TrimZeros(fmt::format("{}.{:09}", s, frac)) + "s";
    if (h) out = fmt::format("{}h{}m{}", h, m, sec);
    else if (m) out = fmt::format("{}m{}", m, sec);
    else out = sec;
  }
  return negative ? "-" + out : out;
}

SqlLogger SqlLogger::LogMode(Level level) const {
  SqlLogger copy = *this;
  copy.LogLevel = level;
  return copy;
}

// The arguments go into one array under "args", in their order; an error among them appears as its
// text.
void SqlLogger::Info(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : args) list.push_back(a.value);
  vylog::Info(ctx, msg, {"args", std::move(list)});
}

void SqlLogger::Warn(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : args) list.push_back(a.value);
  vylog::Warn(ctx, msg, nullptr, {"args", std::move(list)});
}

void SqlLogger::Error(const ccontext::Context* ctx, std::string_view msg, const std::vector<Arg>& args) const {
  errs::Error err;
  size_t first = 0;
  if (!args.empty() && args[0].err) {
    err = args[0].err;
    first = 1;
  }
  vylog::KV kv;
  for (size_t i = first; i < args.size(); ++i) {
    // The index is the position in `args`, so after a leading error the first field is "args[1]".
    kv.emplace_back(fmt::format("args[{}]", i));
    kv.push_back(args[i].value);
  }
  vylog::Error(ctx, msg, err, kv);
}

void SqlLogger::Trace(const ccontext::Context* ctx, vylog::TimePoint start, const StatementGetter& statement,
                      const errs::Error& err, std::source_location where) const {
  if (LogLevel < Level::Error) return;
  TraceElapsed(ctx, std::chrono::duration_cast<std::chrono::nanoseconds>(vylog::Now() - start), statement, err,
               where);
}

void SqlLogger::Trace(const ccontext::Context* ctx, std::string_view sql_with_placeholders, int64_t rows,
                      std::chrono::nanoseconds elapsed, const errs::Error& err, std::source_location where) const {
  if (LogLevel < Level::Error) return;
  // The lambda refers to this call's parameters, which is enough because TraceElapsed runs it
  // before returning; the text is copied only if it gets that far.
  TraceElapsed(
      ctx, elapsed, [&] { return std::pair<std::string, int64_t>(std::string(sql_with_placeholders), rows); }, err,
      where);
}

void SqlLogger::TraceElapsed(const ccontext::Context* ctx, std::chrono::nanoseconds elapsed,
                             const StatementGetter& statement, const errs::Error& err,
                             const std::source_location& where) const {
  // An ignored record-not-found error counts as success here: the statement can still be logged as
  // slow or ordinary, but without its error.
  const bool failed = err && (!IgnoreRecordNotFoundError || !errs::Is(err, errs::ErrRecordNotFound()));
  // The comparison is strict: with a threshold of 200 ms, a statement of exactly 200 ms is not
  // slow.
  const bool slow = SlowThreshold.count() != 0 && elapsed > SlowThreshold && LogLevel >= Level::Warn;
  if (!failed && !slow && LogLevel != Level::Info) return;
  // Nothing is made for a line the process logger will not write.
  const vylog::Level written = failed ? vylog::Level::Error : slow ? vylog::Level::Warn : vylog::Level::Debug;
  if (!vylog::LevelEnabled(written)) return;
  const std::string elapsed_text =
      fmt::format("{:.6f}(ms)", static_cast<double>(elapsed.count()) / 1e6);

  // An empty getter gives empty text and 0 rows, so "rows" is still written; only -1 leaves it
  // out.
  auto [sql, rows] = statement ? statement() : std::pair<std::string, int64_t>();
  vylog::KV kv{kLayerName, Position(where)};
  if (!failed && slow) {
    kv.emplace_back("slow sql");
    kv.emplace_back("SLOW SQL >= " + DurationText(SlowThreshold));
  }
  kv.emplace_back("elapsed time");
  kv.emplace_back(elapsed_text);
  if (rows != -1) {
    kv.emplace_back("rows");
    kv.emplace_back(rows);
  }
  kv.emplace_back("sql");
  kv.emplace_back(std::move(sql));
  if (failed) vylog::Error(ctx, "sql exec detail", err, kv);
  else if (slow) vylog::Warn(ctx, "sql exec detail", nullptr, kv);
  else vylog::Debug(ctx, "sql exec detail", kv);
}

}  // namespace pc::sqllog
