#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vylog/hooks.h"
#include "vylog/logger_generation.h"
#include "vylog/thread_lease.h"
#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

LoggerPtr MakeDefault() {
  return std::make_shared<Logger>(Level::Debug, std::string(), nullptr,
                                  std::vector<HookPtr>{std::make_shared<ConsoleHook>(STDOUT_FILENO)});
}

// Leaked on purpose: loggers may still be used by threads running during static destruction.
std::shared_mutex& PackageMu() {
  static auto* mu = new std::shared_mutex();
  return *mu;
}
LoggerPtr& Current() {
  static auto* logger = new LoggerPtr(MakeDefault());
  return *logger;
}

// The current logger's level, so that a call can learn whether it will be written without a lock.
std::atomic<int> g_level{static_cast<int>(Level::Debug)};
std::atomic<uint64_t> g_generation{0};

// The views of one engine line's pairs and the texts they point at, kept from line to line by each
// thread.
struct Pairs {
  std::vector<Field> fields;
  std::deque<std::string> texts;  // keys that are not text, and the error, in their text form
};

class PairsLease {
 public:
  PairsLease() {
    p_->fields.clear();
    p_->texts.clear();
  }
  Pairs* operator->() { return &*p_; }

 private:
  ThreadLease<Pairs, Pairs> p_;
};

void Install(LoggerPtr next) {
  std::unique_lock lock(PackageMu());
  g_level.store(static_cast<int>(next->level()), std::memory_order_relaxed);
  Current() = std::move(next);
  g_generation.fetch_add(1, std::memory_order_release);
}

// Sorts the views by key, equal keys in their order (a line has a handful: no buffer to allocate).
void SortStable(std::vector<Field>& v) {
  for (size_t j = 1; j < v.size(); ++j) {
    const Field f = v[j];
    size_t k = j;
    for (; k > 0 && f.key < v[k - 1].key; --k) v[k] = v[k - 1];
    v[k] = f;
  }
}

}  // namespace

uint64_t ProcessLoggerGeneration() { return g_generation.load(std::memory_order_acquire); }

bool LevelEnabled(Level level) {
  return Enabled(level, static_cast<Level>(g_level.load(std::memory_order_relaxed)));
}

LoggerPtr ProcessLogger() {
  std::shared_lock lock(PackageMu());
  return Current();
}

void Init(Level level, std::string module, FormatterPtr formatter, std::vector<HookPtr> hooks) {
  if (hooks.empty()) hooks.push_back(std::make_shared<ConsoleHook>(STDOUT_FILENO));
  Install(std::make_shared<Logger>(level, std::move(module), std::move(formatter), std::move(hooks)));
}

void AddHook(HookPtr hook) { ProcessLogger()->AddHook(std::move(hook)); }

void ResetToDefault() { Install(MakeDefault()); }

void LogFields(Level level, std::string_view msg, Fields fields) {
  ProcessLogger()->log(level, msg, std::move(fields));
}

void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, const KV& kv) {
  // Cheap exit before any field is built.
  if (!LevelEnabled(level)) return;
  ThreadLease<KeptProcessLogger, KeptProcessLogger> threadLogger;
  const LoggerPtr& logger = threadLogger->Get();
  if (!Enabled(level, logger->level())) return;
  // Views of the context's fields, the pairs and the error, in rising precedence: after a stable
  // sort the last of equal keys is the one written, as in mergeContextKV and appendErrorToMap.
  const Fields context = ContextFields(ctx);
  PairsLease pairs;
  std::vector<Field>& v = pairs->fields;
  AppendFieldViews(v, context);
  size_t i = 0;
  for (; i + 1 < kv.size(); i += 2) {
    std::string_view key;
    if (kv[i].is_string()) {
      key = kv[i].get_ref<const std::string&>();
    } else {
      key = pairs->texts.emplace_back(VText(kv[i]));
    }
    v.push_back({key, FieldValue::Of(kv[i + 1])});
  }
  if (i < kv.size()) v.push_back({std::string_view(), FieldValue::Of(kv[i])});
  if (err) v.push_back({"error", FieldValue::Text(pairs->texts.emplace_back(err->Text()))});
  SortStable(v);
  size_t kept = 0;
  for (size_t j = 0; j < v.size(); ++j) {
    if (j + 1 < v.size() && v[j + 1].key == v[j].key) continue;
    v[kept++] = v[j];
  }
  v.resize(kept);
  logger->logView(level, msg, v);
}

void Debug(const ccontext::Context* ctx, std::string_view msg, const KV& kv) { Log(ctx, Level::Debug, msg, nullptr, kv); }
void Info(const ccontext::Context* ctx, std::string_view msg, const KV& kv) { Log(ctx, Level::Info, msg, nullptr, kv); }
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv) {
  Log(ctx, Level::Warn, msg, err, kv);
}
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv) {
  Log(ctx, Level::Error, msg, err, kv);
}

void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv) {
  KV all;
  all.reserve(kv.size() + 2);
  all.emplace_back("native_caller");
  all.emplace_back("[" + std::string(file) + ":" + std::to_string(line) + "]");
  all.insert(all.end(), kv.begin(), kv.end());
  switch (level) {
    case 3: Log(ctx, Level::Warn, msg, err, all); break;
    case 4: Log(ctx, Level::Info, msg, nullptr, all); break;
    case 5:
    case 6: Log(ctx, Level::Debug, msg, nullptr, all); break;
    default: Log(ctx, Level::Error, msg, err, all); break;
  }
}

}  // namespace pc::vylog
