// The envelope of every result and event handed to the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::api_model {

struct RltResponse {
  int32_t Code = 0;
  std::string StrCode;
  std::string Message;
  std::string Data;  // the result or event payload as text
};

// Compact JSON with the members code, strCode, message, data in that order.
std::string EncodeRltResponse(const RltResponse& response);

// The envelope as a new malloc'd text owned by its receiver.
char* MakeRltResponse(int32_t code, std::string_view strCode, std::string_view message, std::string_view data);

}  // namespace pc::api_model
