/*
 * Builds refusal steps whose body is JSON: RefuseLong pads Refuse, which serializes the fields in
 * the order written and hands the text to RefuseRaw.
 */
#include "tools/devnode/wss_script.h"

#include <nlohmann/json.hpp>

namespace pc::devnode {

HandshakeStep HandshakeStep::Refuse(int status, int64_t err_code, const std::string& err_msg,
                                    const std::string& err_dlt) {
  nlohmann::ordered_json j = {{"errCode", err_code}, {"errMsg", err_msg}, {"errDlt", err_dlt}};
  return RefuseRaw(status, j.dump());
}

HandshakeStep HandshakeStep::RefuseLong(int status, int64_t err_code, size_t min_bytes) {
  // For min_bytes = 10, errDlt alone has 11 characters.
  return Refuse(status, err_code, "refused", std::string(min_bytes + 1, 'd'));
}

}  // namespace pc::devnode
