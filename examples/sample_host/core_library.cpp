/*
 * Wraps the exports of a dynamically loaded library: a symbol is looked up by name, cast to one of
 * two C signatures and called, and the text it hands back is copied and freed. CallOwn gets its
 * result directly, while CallAsync also passes a callback that fills a slot on its own stack. The
 * call line is printed before the export runs, so a call that never returns still leaves a trace.
 */
#include "core_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host_print.h"

namespace sample_host {
namespace {

using OwnFn = char* (*)(const char*, const char*);
using AsyncFn = char* (*)(const char*, const char*, void (*)(void*, char*), void*);

// Every text from the library belongs to the host and is released with free.
std::string Take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

struct AnswerSlot {
  std::mutex mu;
  std::string envelope;
  bool delivered = false;
};

// Takes the text before checking the slot, so a repeated answer is freed as well even though it is
// dropped.
void OnAnswer(void* extra, char* text) {
  auto* slot = static_cast<AnswerSlot*>(extra);
  std::string envelope = Take(text);
  std::lock_guard lock(slot->mu);
  if (slot->delivered) return;  // an answer arrives once; a second one would be the core's fault
  slot->envelope = std::move(envelope);
  slot->delivered = true;
}

}  // namespace

void* CoreLibrary::Open(const std::string& path) {
  // RTLD_NOW resolves undefined functions here, so a missing one shows up as a null handle and not
  // in a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "sample_host: cannot load %s: %s\n", path.c_str(), dlerror());
  return handle;
}

// Never returns null, since Fail ends the process; callers can cast and call the result unchecked.
void* CoreLibrary::Require(const char* name) {
  void* fn = dlsym(handle_, name);
  if (fn == nullptr) Fail(std::string(name) + " is not exported by the library");
  return fn;
}

std::string CoreLibrary::CallOwn(const char* name, const std::string& params, const std::string& opId) {
  PrintLine("call   " + std::string(name) + " " + mask_.Apply(params));
  std::string returned = Take(reinterpret_cast<OwnFn>(Require(name))(params.c_str(), opId.c_str()));
  PrintLine("answer " + std::string(name) + " " + (returned.empty() ? "\"\" (ok)" : mask_.Apply(returned)));
  return returned;
}

Answer CoreLibrary::CallAsync(const char* name, const std::string& params, const std::string& ctx) {
  PrintLine("call   " + std::string(name) + " " + mask_.Apply(params));
  AnswerSlot slot;
  Answer a;
  a.returned = Take(reinterpret_cast<AsyncFn>(Require(name))(params.c_str(), ctx.c_str(), &OnAnswer, &slot));
  {
    std::lock_guard lock(slot.mu);  // the export returns only after its answer was delivered
    a.envelope = slot.envelope;
  }
  // Empty or broken text parses to a discarded value without throwing; is_object is then false and
  // code stays -1, so ok() is false.
  auto j = nlohmann::json::parse(a.envelope, nullptr, false);
  if (j.is_object()) {
    a.code = j.value("code", -1LL);
    a.strCode = j.value("strCode", std::string());
    a.message = j.value("message", std::string());
    a.data = j.value("data", std::string());
  }
  PrintLine("answer " + std::string(name) + " " + mask_.Apply(a.returned) + " " +
            (a.envelope.empty() ? "(no answer delivered)" : mask_.Apply(a.envelope)));
  return a;
}

std::string CoreLibrary::SetListener(const std::string& ctx, EventSink sink, void* extra) {
  PrintLine("call   SetListener " + ctx);
  std::string returned = Take(reinterpret_cast<AsyncFn>(Require("SetListener"))("", ctx.c_str(), sink, extra));
  PrintLine("answer SetListener " + mask_.Apply(returned));
  return returned;
}

}  // namespace sample_host
