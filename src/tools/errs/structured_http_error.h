// The shape of an error carrying the platform API's own answer. The platform HTTP client's error
// implements it; the result envelope reports such an error with the server's code and string code.
#pragma once

#include <cstdint>
#include <string>

namespace pc::errs {

class StructuredHTTPError {
 public:
  virtual ~StructuredHTTPError() = default;
  virtual int64_t HTTPErrorCode() const = 0;
  virtual std::string HTTPErrorMessage() const = 0;
  virtual std::string HTTPErrorStrCode() const = 0;
};

}  // namespace pc::errs
