#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "vylog/address_mask.h"
#include "vylog/logger.h"
#include "vylog/thread_lease.h"

namespace pc::vylog {
namespace {

const FormatterPtr& DefaultFormatter() {
  static const FormatterPtr* f = new FormatterPtr(std::make_shared<JSONFormatter>());
  return *f;
}

uint32_t LevelBit(Level level) {
  const int n = static_cast<int>(level);
  return n >= 0 && n < 32 ? uint32_t{1} << n : 0;
}

// The buffers of the line a thread is writing, kept from line to line.
struct Scratch {
  std::string line;
  std::vector<Field> fields;
  MaskedLine masked;
};

class ScratchLease {
 public:
  ScratchLease() {
    s_->line.clear();
    s_->fields.clear();
  }
  Scratch* operator->() { return &*s_; }

 private:
  ThreadLease<Scratch, Scratch> s_;
};

// Whether a formatted line may hold an address: the mask only changes texts holding "://", and
// neither line form escapes any of those three bytes, so a line without them needs no masking.
// Lines rarely hold a '/' but hold a ':' after every key, so the scan looks for the slashes.
bool MayHoldAddress(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* p = begin + 1; p + 1 < end;) {
    const auto* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(end - 1 - p)));
    if (!slash) return false;
    if (slash[-1] == ':' && slash[1] == '/') return true;
    p = slash + 1;
  }
  return false;
}

}  // namespace

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool shouldFire(const Hook& hook, Level level) {
  const auto levels = hook.Levels();
  return levels.empty() || std::find(levels.begin(), levels.end(), level) != levels.end();
}

Logger::Slot Logger::SlotOf(HookPtr hook) {
  Slot slot;
  if (!hook) return slot;
  const auto levels = hook->Levels();
  slot.levels = levels.empty() ? ~uint32_t{0} : 0;
  for (Level l : levels) slot.levels |= LevelBit(l);
  slot.needsEntry = hook->NeedsEntry();
  slot.hook = std::move(hook);
  return slot;
}

Logger::Logger(Level level, std::string module, FormatterPtr formatter, std::vector<HookPtr> hooks)
    : level_(level), module_(std::move(module)), formatter_(formatter ? std::move(formatter) : DefaultFormatter()) {
  auto list = std::make_unique<HookList>();
  for (auto& h : hooks) list->push_back(SlotOf(std::move(h)));
  hooks_.store(list.get(), std::memory_order_release);
  lists_.push_back(std::move(list));
}

void Logger::AddHook(HookPtr hook) {
  if (!hook) return;
  Slot slot = SlotOf(std::move(hook));
  std::lock_guard lock(addMu_);
  auto next = std::make_unique<HookList>(*hooks_.load(std::memory_order_relaxed));
  next->push_back(std::move(slot));
  hooks_.store(next.get(), std::memory_order_release);
  lists_.push_back(std::move(next));
}

// Set once, when the logger is made.
Level Logger::level() const { return level_; }

// `line` is empty, or holds the line already formatted from the same message and fields.
template <class MakeEntry>
void Logger::emit(Level level, TimePoint time, std::string_view message, std::span<const Field> fields,
                  const FormatterPtr& formatter, const HookList& hooks, std::string& line,
                  MakeEntry&& makeEntry) const {
  errs::Error err;
  if (line.empty()) {
    try {
      err = formatter->FormatTo(line, LineView{time, level, message, fields});
    } catch (const std::exception& e) {
      err = errs::New(e.what());
    }
  }
  if (err) {
    WriteStderr("vylog format error: " + errs::Text(err) + "\n");
    return;
  }
  const Entry bare{time, level, {}, {}};
  std::optional<Entry> full;
  const uint32_t bit = LevelBit(level);
  for (const auto& slot : hooks) {
    if (!slot.hook || !(slot.levels & bit)) continue;
    try {
      if (slot.needsEntry && !full) full.emplace(makeEntry());
      err = slot.hook->Fire(slot.needsEntry ? *full : bare, line);
    } catch (const std::exception& e) {
      err = errs::New(e.what());
    } catch (...) {
      err = errs::New("unknown failure");
    }
    if (err) WriteStderr("vylog hook error: " + err->Text() + "\n");
  }
}

void Logger::log(Level level, std::string_view message, Fields fields) const {
  if (!Enabled(level, level_)) return;
  const HookList& hooks = *hooks_.load(std::memory_order_acquire);
  if (!module_.empty()) fields.try_emplace("lgr", module_);
  std::string maskedMessage;
  MaskLineAddresses(message, maskedMessage, fields);
  const TimePoint time = Now();
  ScratchLease scratch;
  AppendFieldViews(scratch->fields, fields);
  emit(level, time, message, scratch->fields, formatter_, hooks, scratch->line,
       [&] { return Entry{time, level, std::string(message), std::move(fields)}; });
}

void Logger::logView(Level level, std::string_view message, std::span<const Field> fields) const {
  if (!Enabled(level, level_)) return;
  const HookList& hooks = *hooks_.load(std::memory_order_acquire);
  const TimePoint time = Now();
  ScratchLease scratch;
  // The module's key goes in its place, unless a field of that name is there.
  if (!module_.empty()) {
    const auto at = std::lower_bound(fields.begin(), fields.end(), std::string_view("lgr"),
                                     [](const Field& f, std::string_view k) { return f.key < k; });
    if (at == fields.end() || at->key != "lgr") {
      auto& withModule = scratch->fields;
      withModule.insert(withModule.end(), fields.begin(), at);
      withModule.push_back({"lgr", FieldValue::Text(module_)});
      withModule.insert(withModule.end(), at, fields.end());
      fields = withModule;
    }
  }
  // The line is formatted first and masked only where it shows an address: a common line is
  // scanned once, as a whole, and nothing is copied for it.
  std::string& line = scratch->line;
  try {
    if (formatter_->FormatTo(line, LineView{time, level, message, fields}) != nullptr) {
      line.clear();  // formatted again in emit, which reports the failure
    } else if (MayHoldAddress(line)) {
      const Field* const unmasked = fields.data();
      const char* const unmaskedMessage = message.data();
      scratch->masked.clear();
      MaskLineAddresses(message, fields, scratch->masked);
      if (fields.data() != unmasked || message.data() != unmaskedMessage) line.clear();
    }
  } catch (const std::exception&) {
    line.clear();
  }
  emit(level, time, message, fields, formatter_, hooks, line,
       [&] { return Entry{time, level, std::string(message), ToFields(fields)}; });
}

}  // namespace pc::vylog
