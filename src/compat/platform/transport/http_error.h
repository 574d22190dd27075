// The failure of a platform call: a code, a string code, a message for the user and a detail
// kept from the host. Also the mapping of HTTP statuses and transport failures onto it.
#pragma once

#include <memory>
#include <string>

#include "tools/errs/errs.h"
#include "tools/errs/structured_http_error.h"

namespace pc::transport {

class HTTPError final : public errs::ErrorBase, public errs::StructuredHTTPError {
 public:
  HTTPError(int code, std::string str_code, std::string message, std::string detail = {})
      : Code(code), StrCode(std::move(str_code)), Message(std::move(message)), Detail(std::move(detail)) {}
  std::string Text() const override { return Message; }
  int64_t HTTPErrorCode() const override { return Code; }
  std::string HTTPErrorMessage() const override { return Message; }
  std::string HTTPErrorStrCode() const override { return StrCode; }

  const int Code;
  const std::string StrCode;
  const std::string Message;
  const std::string Detail;
};
using HTTPErrorPtr = std::shared_ptr<const HTTPError>;

inline HTTPErrorPtr NewHTTPError(int code, std::string str_code, std::string message, std::string detail = {}) {
  return std::make_shared<const HTTPError>(code, std::move(str_code), std::move(message), std::move(detail));
}

// The first HTTPError of the chain, or null.
inline HTTPErrorPtr AsHTTPError(const errs::Error& err) { return errs::As<HTTPError>(err); }
// The structured accessors the result envelope reads (0 / empty for a chain without one).
int HTTPErrorCode(const errs::Error& err);
std::string HTTPErrorStrCode(const errs::Error& err);
std::string HTTPErrorMessage(const errs::Error& err);

inline constexpr int kCodeNetCanceled = 50104;
inline constexpr int kCodeNetTransport = 50105;

// 429 "SYS_BUSY", 500/501/505-599 "SYS_ERR", 502/503 "SYS_UPGRADE", 504 "SYS_TIMEOUT", any other
// "NET_TRANSPORT"; the code is the status, the message translated now.
HTTPErrorPtr mapHTTPStatus(long status);
// A cancellation → 50104 "NET_CANCELED" (empty message); anything else → 50105 "NET_TRANSPORT".
HTTPErrorPtr mapTransportError(const errs::Error& err);

}  // namespace pc::transport
