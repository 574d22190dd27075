// The answers of the four setters: the empty text on success, else an envelope with code 0.
#pragma once

#include <string>
#include <string_view>

#include "export/api_model/rlt_response.h"

namespace pc::api_static {

inline std::string ParameterErrorEnvelope() {
  return api_model::EncodeRltResponse({0, "parameter error", "parameter error", ""});
}
inline std::string LanguageEmptyEnvelope() {
  return api_model::EncodeRltResponse({0, "parameter error", "language empty", ""});
}
inline std::string ErrorEnvelope(std::string_view message) {
  return api_model::EncodeRltResponse({0, "", std::string(message), ""});
}

}  // namespace pc::api_static
