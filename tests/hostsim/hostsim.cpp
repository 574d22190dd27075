/*
 * Loads the core library at run time and calls its exports by name, as a host application would.
 * Texts the library returns or passes to the callback go through Take, which copies, frees and
 * counts them. Callback texts are collected as envelopes in a Recorder, under a lock, and
 * CallAsync returns them together with the direct return value. A library that cannot be loaded, a
 * required export that is absent or a null text raises a runtime_error.
 */
#include "hostsim.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace pc::hostsim {
namespace {

using ResultCb = void (*)(void*, char*);
using AsyncFn = char* (*)(const char*, const char*, ResultCb, void*);
using SyncFn = char* (*)(const char*, const char*);
using HandlerFn = char* (*)(void*, char*, char*, char*);
using RegisterFn = void (*)(HandlerFn);

// Atomic because Take also runs inside callbacks, which may come on other threads.
std::atomic<size_t> g_freed{0};

// Takes ownership of a text from the library: copies it and frees it as a host must.
std::string Take(char* text) {
  if (text == nullptr) throw std::runtime_error("hostsim: the library returned a null text");
  std::string out(text);
  std::free(text);
  g_freed.fetch_add(1);
  return out;
}

}  // namespace

// The environment variable wins over the path built in at compile time, and an empty value counts
// as unset.
std::string DefaultLibraryPath() {
  if (const char* env = std::getenv("PC_CORE_LIBRARY"); env != nullptr && *env != '\0') return env;
#ifdef PC_CORE_LIBRARY_PATH
  return PC_CORE_LIBRARY_PATH;
#else
  throw std::runtime_error("hostsim: set PC_CORE_LIBRARY to the core library's path");
#endif
}

std::string Context(std::string_view corePtr, std::string_view tId) {
  nlohmann::json j{{"corePtr", corePtr}};
  if (!tId.empty()) j["tId"] = tId;
  return j.dump();
}

// The text is taken before the null check on the recorder, so it is freed even when nobody records
// it. Text that is not JSON gives a discarded value instead of an exception, and the raw text is
// kept beside it.
void Recorder::Callback(void* extra, char* text) {
  auto* self = static_cast<Recorder*>(extra);
  Envelope e;
  e.text = Take(text);
  e.json = nlohmann::json::parse(e.text, nullptr, false);
  e.thread = std::this_thread::get_id();
  if (self == nullptr) return;
  std::lock_guard lock(self->mu_);
  self->envelopes_.push_back(std::move(e));
}

// Returns a copy made under the lock, so callbacks that arrive later cannot disturb the caller's
// list.
std::vector<Envelope> Recorder::Envelopes() const {
  std::lock_guard lock(mu_);
  return envelopes_;
}

size_t Recorder::Count() const {
  std::lock_guard lock(mu_);
  return envelopes_.size();
}

// The reference points into this result, which must outlive its use.
const Envelope& CallResult::only() const {
  if (envelopes.size() != 1) {
    throw std::runtime_error("hostsim: expected exactly one envelope, got " + std::to_string(envelopes.size()));
  }
  return envelopes.front();
}

Library::Library(const std::string& path) {
  // RTLD_NOW resolves the symbols at load, so an unresolved function fails here and not in the
  // middle of a call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("hostsim: dlopen failed: ") + dlerror());
}

// The library stays loaded, as in a host application: it keeps process-lifetime state (loggers,
// worker threads) that is not meant to be unloaded, and leak checks then see it as reachable.
Library::~Library() = default;

void* Library::Symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

void* Library::Require(const std::string& name) const {
  void* fn = Symbol(name);
  if (fn == nullptr) throw std::runtime_error("hostsim: the library does not export " + name);
  return fn;
}

CallResult Library::CallAsync(const std::string& name, const char* params, const char* ctx, bool withCallback) const {
  auto fn = reinterpret_cast<AsyncFn>(Require(name));
  // Lives on this stack frame, so the library must have finished its callbacks for this call
  // before the export returns.
  Recorder recorder;
  CallResult result;
  result.callingThread = std::this_thread::get_id();
  result.returned = Take(fn(params, ctx, withCallback ? &Recorder::Callback : nullptr, &recorder));
  result.envelopes = recorder.Envelopes();
  return result;
}

std::string Library::CallSync(const std::string& name, const char* params, const char* ctx) const {
  return Take(reinterpret_cast<SyncFn>(Require(name))(params, ctx));
}

std::string Library::CallText(const std::string& name, const char* params, const char* operationId) const {
  return Take(reinterpret_cast<SyncFn>(Require(name))(params, operationId));
}

// Events go on arriving after this returns, so the recorder must live as long as the library may
// report to it.
std::string Library::SetListener(const char* ctx, Recorder* events) const {
  return Take(reinterpret_cast<AsyncFn>(Require("SetListener"))("", ctx, &Recorder::Callback, events));
}

void Library::RegisterListenerSyncHandler(HandlerFn handler) const {
  reinterpret_cast<RegisterFn>(Require("RegisterListenerSyncHandler"))(handler);
}

// Counts for the whole process and not per Library, so a test should compare two readings.
size_t Library::TextsFreed() { return g_freed.load(); }

}  // namespace pc::hostsim
