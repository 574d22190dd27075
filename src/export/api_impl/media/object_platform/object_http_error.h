// A part upload answered outside 200-299: the status and the start of the answer body. The host
// receives the status as the code with the string code "OBJECT_PART_HTTP". The upload address is
// never part of it (it carries a signature).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/errs/structured_http_error.h"

namespace pc::api_impl::file_object_platform {

inline constexpr size_t kObjectErrorDetailLimit = 4096;
inline constexpr std::string_view kObjectPartHTTPStrCode = "OBJECT_PART_HTTP";

class objectHTTPError final : public errs::ErrorBase, public errs::StructuredHTTPError {
 public:
  // The detail is cut to kObjectErrorDetailLimit bytes and trimmed.
  objectHTTPError(int status, std::string_view detail);
  std::string Text() const override;
  int64_t HTTPErrorCode() const override;
  std::string HTTPErrorMessage() const override;
  std::string HTTPErrorStrCode() const override;

  const int Status;
  const std::string Detail;
};

errs::Error newObjectHTTPError(int status, std::string_view detail);
// The first objectHTTPError of the chain, or null.
std::shared_ptr<const objectHTTPError> asObjectHTTPError(const errs::Error& err);
// A part refused with 400, 403, 404, 409 or 429 (also when wrapped): the message upload starts over once.
bool isRetryUploadHTTP(const errs::Error& err);

}  // namespace pc::api_impl::file_object_platform
