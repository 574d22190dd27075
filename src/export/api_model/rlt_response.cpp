#include "export/api_model/rlt_response.h"

#include <nlohmann/json.hpp>

#include "export/api_model/host_text.h"

namespace pc::api_model {

std::string EncodeRltResponse(const RltResponse& r) {
  nlohmann::ordered_json j;
  j["code"] = r.Code;
  j["strCode"] = r.StrCode;
  j["message"] = r.Message;
  j["data"] = r.Data;
  // Invalid UTF-8 from an operation is replaced rather than failing: the envelope must always go out.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

char* MakeRltResponse(int32_t code, std::string_view strCode, std::string_view message, std::string_view data) {
  return CopyForHost(EncodeRltResponse(
      RltResponse{code, std::string(strCode), std::string(message), std::string(data)}));
}

}  // namespace pc::api_model
