// An error that reads "<message>: <cause>" and unwraps to the cause.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::utils {

class PrefixError final : public errs::ErrorBase {
 public:
  PrefixError(std::string message, errs::Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Text() const override { return message_ + ": " + errs::Text(cause_); }
  errs::Error Unwrap() const override { return cause_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  errs::Error cause_;
};

// No cause stays no error.
inline errs::Error WrapPrefix(std::string_view message, errs::Error cause) {
  if (!cause) return nullptr;
  return std::make_shared<const PrefixError>(std::string(message), std::move(cause));
}

}  // namespace pc::utils
