// Minimal console logger; the full logger replaces this file.
#include <cstdio>
#include <mutex>

#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

// Turns a log call into one JSON object printed as one stdout line. The level functions supply the
// level text, Write adds message, pairs and error text, and a function-local mutex shared by all
// callers keeps lines whole.
void Write(const char* lvl, std::string_view msg, const errs::Error& err, const KV& kv) {
  nlohmann::json line = nlohmann::json::object();
  line["lvl"] = lvl;
  line["msg"] = std::string(msg);
  // A last key without a value is dropped: with three elements, i = 2 fails 3 < 3. A pair keyed
  // "lvl" or "msg" overwrites the value set above.
  for (size_t i = 0; i + 1 < kv.size(); i += 2) {
    line[kv[i].is_string() ? kv[i].get<std::string>() : kv[i].dump()] = kv[i + 1];
  }
  if (err) line["error"] = err->Text();
  static std::mutex mu;
  std::lock_guard lock(mu);
  // The replace handler substitutes invalid UTF-8; the default handler would throw out of a log
  // call.
  std::fprintf(stdout, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

void Debug(const ccontext::Context*, std::string_view msg, const KV& kv) { Write("debug", msg, nullptr, kv); }
void Info(const ccontext::Context*, std::string_view msg, const KV& kv) { Write("info", msg, nullptr, kv); }
void Warn(const ccontext::Context*, std::string_view msg, const errs::Error& err, const KV& kv) {
  Write("warn", msg, err, kv);
}
void Error(const ccontext::Context*, std::string_view msg, const errs::Error& err, const KV& kv) {
  Write("error", msg, err, kv);
}
void SDKLog(const ccontext::Context*, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv) {
  KV all{"native_caller", "[" + std::string(file) + ":" + std::to_string(line) + "]"};
  all.insert(all.end(), kv.begin(), kv.end());
  const char* lvl = level == 3 ? "warn" : level == 4 ? "info" : (level == 5 || level == 6) ? "debug" : "error";
  Write(lvl, msg, (level == 4 || level == 5 || level == 6) ? nullptr : err, all);
}

}  // namespace pc::vylog
