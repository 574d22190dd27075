#include "export/api_impl/startup/app_log.h"

#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {

void WriteAppLog(int32_t level, std::string_view layer, std::string_view tid, std::string_view module,
                 std::string_view msg) {
  const std::string_view mod = module.empty() ? std::string_view("app") : module;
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
