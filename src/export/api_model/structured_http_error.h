#pragma once

#include "tools/errs/structured_http_error.h"

namespace pc::api_model {
using StructuredHTTPError = errs::StructuredHTTPError;
}  // namespace pc::api_model
