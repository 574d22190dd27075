// A test host: loads the core library with dlopen exactly as a host application does, calls
// exports by name, records every envelope delivered to its callbacks together with the thread it
// came on, and releases every text it receives with free.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::hostsim {

// The library under test: $PC_CORE_LIBRARY when set, else the path the build configured.
std::string DefaultLibraryPath();

// The context JSON of a runner call.
std::string Context(std::string_view corePtr, std::string_view tId = "");

struct Envelope {
  std::string text;  // as delivered
  nlohmann::json json;  // parsed; discarded when the text is not JSON
  std::thread::id thread;
  int64_t code() const { return json.value("code", int64_t{0}); }
  std::string strCode() const { return json.value("strCode", std::string()); }
  std::string message() const { return json.value("message", std::string()); }
  std::string data() const { return json.value("data", std::string()); }
};

// Collects envelopes of one callback registration; safe for deliveries from any thread.
class Recorder {
 public:
  // The C callback: `extra` is the Recorder. Records the text and frees it.
  static void Callback(void* extra, char* text);
  std::vector<Envelope> Envelopes() const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::vector<Envelope> envelopes_;
};

struct CallResult {
  std::string returned;
  std::vector<Envelope> envelopes;  // delivered before the export returned
  std::thread::id callingThread;
  // The single envelope; fails the calling test (via exception) when there is not exactly one.
  const Envelope& only() const;
};

class Library {
 public:
  explicit Library(const std::string& path = DefaultLibraryPath());
  ~Library();  // leaves the library loaded, as a host application does
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The export's address, or nullptr when the library does not export that name.
  void* Symbol(const std::string& name) const;

  // Asynchronous and sign-in exports: (params, ctx, cb, extra). Null `params`/`ctx` are passed
  // as null pointers; `withCallback` false passes a null callback.
  CallResult CallAsync(const std::string& name, const char* params, const char* ctx, bool withCallback = true) const;
  // Synchronous exports: (params, ctx) → text.
  std::string CallSync(const std::string& name, const char* params, const char* ctx) const;
  // Own exports of the (params, operationId) form.
  std::string CallText(const std::string& name, const char* params, const char* operationId) const;
  // SetListener(params, ctx, cb, extra) with `events` as the event sink.
  std::string SetListener(const char* ctx, Recorder* events) const;
  // RegisterListenerSyncHandler(handler).
  void RegisterListenerSyncHandler(char* (*handler)(void*, char*, char*, char*)) const;

  // Texts received (returned or delivered) and released so far, across all calls.
  static size_t TextsFreed();

 private:
  void* Require(const std::string& name) const;
  void* handle_ = nullptr;
};

}  // namespace pc::hostsim
