// What the log-service producer takes and reports: records, temporary credentials, the outcome of
// each batch and the callbacks that receive it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::clientlogsts {

// One record: a time in whole Unix seconds and key/value texts in order.
struct LogRecord {
  int64_t time = 0;
  std::vector<std::pair<std::string, std::string>> contents;
};

struct StsCredentials {
  std::string accessKeyId;
  std::string accessKeySecret;  // never logged
  std::string securityToken;    // never logged
  int64_t expirationAtMs = 0;
};
using TokenSource = std::function<std::expected<StsCredentials, errs::Error>()>;

// One attempt to send a batch.
struct Attempt {
  bool success = false;
  int httpStatus = 0;  // 0: no answer
  std::string code;    // the service's error code, or what failed before an answer
  std::string message;
};

struct BatchResult {
  bool success = false;
  std::vector<Attempt> attempts;  // at most the reserved number, the latest kept
  // The last attempt's code and message; empty without attempts.
  std::string LastCode() const { return attempts.empty() ? std::string() : attempts.back().code; }
  std::string LastMessage() const { return attempts.empty() ? std::string() : attempts.back().message; }
};

// Receives the outcome of the batch that held a record (once per record).
class SendCallback {
 public:
  virtual ~SendCallback() = default;
  virtual void Success(const BatchResult& result) = 0;
  virtual void Fail(const BatchResult& result) = 0;
};

}  // namespace pc::clientlogsts
