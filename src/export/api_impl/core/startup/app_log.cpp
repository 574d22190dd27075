#include "export/api_impl/core/startup/app_log.h"

#include <string>

#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {

void WriteAppLog(int32_t level, std::string_view layer, std::string_view tid, std::string_view module,
                 std::string_view msg) {
  const std::string_view mod = module.empty() ? std::string_view("app") : module;
  // The host's text is masked as every other line is: a password or token it quotes never reaches
  // the file. A text that cannot name a sensitive key is written as it came.
  std::string masked;
  if (logutil::MentionsSensitiveKey(msg)) {
    masked = logutil::SanitizePayload(msg);
    msg = masked;
  }
  switch (level) {
    case 0:
    case 1:
    case 2:
      return biz::ErrorfWithEnv(nullptr, layer, tid, mod, "%s", msg);
    case 3:
      return biz::WarnfWithEnv(nullptr, layer, tid, mod, "%s", msg);
    case 5:
      return biz::DebugfWithEnv(nullptr, layer, tid, mod, "%s", msg);
    case 6:
      return biz::TracefWithEnv(nullptr, layer, tid, mod, "%s", msg);
    default:
      return biz::InfofWithEnv(nullptr, layer, tid, mod, "%s", msg);
  }
}

}  // namespace pc::api_impl::startup
