// The core library as a host sees it: loaded with dlopen, exports looked up by name, every text it
// hands over released with free. Each call and each answer is printed on one line, masked.
#pragma once

#include <string>

#include "secret_mask.h"

namespace sample_host {

// The answer envelope of an asynchronous call: {"code","strCode","message","data"}.
struct Answer {
  std::string returned;  // what the export returned ("method run end", "<Name> Done", ...)
  std::string envelope;  // as delivered; empty when the callback never ran
  long long code = -1;
  std::string strCode;
  std::string message;
  std::string data;
  bool ok() const { return !envelope.empty() && code == 0; }
};

class CoreLibrary {
 public:
  using EventSink = void (*)(void* extra, char* text);

  CoreLibrary(void* handle, SecretMask& mask) : handle_(handle), mask_(mask) {}
  // Null and a message on standard error when the file does not load.
  static void* Open(const std::string& path);

  // Own exports of the (params, operation identifier) form; the returned text.
  std::string CallOwn(const char* name, const std::string& params, const std::string& opId);
  // Asynchronous and sign-in exports (params, ctx, callback, extra).
  Answer CallAsync(const char* name, const std::string& params, const std::string& ctx);
  // SetListener with the host's event sink.
  std::string SetListener(const std::string& ctx, EventSink sink, void* extra);

 private:
  void* Require(const char* name);

  void* handle_;
  SecretMask& mask_;
};

}  // namespace sample_host
