#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vylog/context_fields.h"
#include "vylog/hooks.h"
#include "vylog/key_order.h"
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

// The views of one engine line's fields and the texts they point at, kept from line to line by each
// thread.
struct Pairs {
  std::vector<Field> fields;
  // Texts the views point at (context fields, keys that are not text, the error), each keeping its
  // room for the next line; a deque, so that a text added later moves none before it.
  std::deque<std::string> texts;
  size_t usedTexts = 0;
  std::deque<nlohmann::json> values;  // context values that are not texts
  KeptContextFieldsWriter contextWriter;

  // An empty text of this line.
  std::string& NextText() {
    if (usedTexts == texts.size()) texts.emplace_back();
    std::string& text = texts[usedTexts++];
    text.clear();
    return text;
  }
  std::string_view Keep(std::string_view text) { return NextText().assign(text); }
};

class PairsLease {
 public:
  PairsLease() {
    p_->fields.clear();
    p_->usedTexts = 0;
    p_->values.clear();
  }
  Pairs* operator->() { return &*p_; }
  Pairs& operator*() { return *p_; }

 private:
  ThreadLease<Pairs, Pairs> p_;
};

// A context's fields as views in a line's pairs.
class PairsOut final : public ContextFieldsOut {
 public:
  explicit PairsOut(Pairs& p) : p_(p) {}
  void Text(std::string_view key, std::string_view value) override {
    const std::string_view k = p_.Keep(key);
    p_.fields.push_back({k, FieldValue::Text(p_.Keep(value))});
  }
  void Value(std::string_view key, const nlohmann::json& value) override {
    const std::string_view k = p_.Keep(key);
    p_.fields.push_back({k, FieldValue::Of(p_.values.emplace_back(value))});
  }

 private:
  Pairs& p_;
};

// The "%v" text of a key that is not a text, as the JSON value of the same key prints it.
std::string KeyText(const FieldValue& key) {
  using K = FieldValue::Kind;
  switch (key.kind) {
    case K::Text: return std::string(key.text);
    case K::Int: return VText(nlohmann::json(key.i));
    case K::Uint: return VText(nlohmann::json(key.u));
    case K::Float: return VText(nlohmann::json(key.d));
    case K::Bool: return VText(nlohmann::json(key.i != 0));
    case K::Null: return VText(nlohmann::json());
    case K::Json: return VText(*key.json);
  }
  return {};
}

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
    for (; k > 0 && KeyLess(f.key, v[k - 1].key); --k) v[k] = v[k - 1];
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

namespace {

// One engine line: the context's fields, then the pairs `addPairs` appends, then the error, in
// rising precedence: after a stable sort the last of equal keys is the one written, as in
// mergeContextKV and appendErrorToMap.
template <class AddPairs>
void LogLine(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err,
             AddPairs&& addPairs) {
  // Cheap exit before any field is built.
  if (!LevelEnabled(level)) return;
  ThreadLease<KeptProcessLogger, KeptProcessLogger> threadLogger;
  const LoggerPtr& logger = threadLogger->Get();
  if (!Enabled(level, logger->level())) return;
  PairsLease pairs;
  std::vector<Field>& v = pairs->fields;
  // The logger's module first, so that a field of that name wins and the logger need not insert
  // it into the sorted fields.
  if (!logger->module().empty()) v.push_back({"lgr", FieldValue::Text(logger->module())});
  if (ctx) {
    const size_t before = v.size();
    PairsOut out(*pairs);
    if (!WriteContextFields(pairs->contextWriter.Get(), ctx, out)) v.resize(before);
  }
  addPairs(*pairs);
  if (err) v.push_back({"error", FieldValue::Text(pairs->Keep(err->Text()))});
  SortStable(v);
  size_t kept = 0;
  for (size_t j = 0; j < v.size(); ++j) {
    if (j + 1 < v.size() && v[j + 1].key == v[j].key) continue;
    v[kept++] = v[j];
  }
  v.resize(kept);
  logger->logView(level, msg, v);
}

void AddPairs(Pairs& p, const KV& kv) {
  size_t i = 0;
  for (; i + 1 < kv.size(); i += 2) {
    const std::string_view key =
        kv[i].is_string() ? std::string_view(kv[i].get_ref<const std::string&>()) : p.Keep(VText(kv[i]));
    p.fields.push_back({key, FieldValue::Of(kv[i + 1])});
  }
  if (i < kv.size()) p.fields.push_back({std::string_view(), FieldValue::Of(kv[i])});
}

void AddPairs(Pairs& p, KVArgs kv) {
  const KVArg* a = kv.begin();
  size_t i = 0;
  for (; i + 1 < kv.size(); i += 2) {
    const FieldValue& k = a[i].value();
    const std::string_view key = k.kind == FieldValue::Kind::Text ? k.text : p.Keep(KeyText(k));
    p.fields.push_back({key, a[i + 1].value()});
  }
  if (i < kv.size()) p.fields.push_back({std::string_view(), a[i].value()});
}

// The engine's level numbers; only warnings and errors keep their error.
Level SDKLevel(int level) {
  switch (level) {
    case 3: return Level::Warn;
    case 4: return Level::Info;
    case 5:
    case 6: return Level::Debug;
    default: return Level::Error;
  }
}

template <class List>
void SDKLine(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
             const errs::Error& err, const List& kv) {
  const Level written = SDKLevel(level);
  const bool keepsError = written == Level::Warn || written == Level::Error;
  LogLine(ctx, written, msg, keepsError ? err : errs::Error(), [&](Pairs& p) {
    // The caller's place first, so that a pair of the same name wins.
    std::string& place = p.NextText();
    place.append("[").append(file).append(":");
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    place.append(digits, end).append("]");
    p.fields.push_back({"native_caller", FieldValue::Text(place)});
    AddPairs(p, kv);
  });
}

}  // namespace

void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, KVArgs kv) {
  LogLine(ctx, level, msg, err, [&](Pairs& p) { AddPairs(p, kv); });
}
void Log(const ccontext::Context* ctx, Level level, std::string_view msg, const errs::Error& err, const KV& kv) {
  LogLine(ctx, level, msg, err, [&](Pairs& p) { AddPairs(p, kv); });
}

void Debug(const ccontext::Context* ctx, std::string_view msg, KVArgs kv) { Log(ctx, Level::Debug, msg, nullptr, kv); }
void Debug(const ccontext::Context* ctx, std::string_view msg, const KV& kv) { Log(ctx, Level::Debug, msg, nullptr, kv); }
void Info(const ccontext::Context* ctx, std::string_view msg, KVArgs kv) { Log(ctx, Level::Info, msg, nullptr, kv); }
void Info(const ccontext::Context* ctx, std::string_view msg, const KV& kv) { Log(ctx, Level::Info, msg, nullptr, kv); }
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, KVArgs kv) {
  Log(ctx, Level::Warn, msg, err, kv);
}
void Warn(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv) {
  Log(ctx, Level::Warn, msg, err, kv);
}
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, KVArgs kv) {
  Log(ctx, Level::Error, msg, err, kv);
}
void Error(const ccontext::Context* ctx, std::string_view msg, const errs::Error& err, const KV& kv) {
  Log(ctx, Level::Error, msg, err, kv);
}

void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, KVArgs kv) {
  SDKLine(ctx, level, file, line, msg, err, kv);
}
void SDKLog(const ccontext::Context* ctx, int level, std::string_view file, int line, std::string_view msg,
            const errs::Error& err, const KV& kv) {
  SDKLine(ctx, level, file, line, msg, err, kv);
}

}  // namespace pc::vylog
