#include "pkg/ccontext/log_fields.h"

#include "pkg/ccontext/ccontext.h"
#include "vylog/log_cut.h"
#include "vylog/vylog.h"

namespace pc::ccontext {

LogFields ExtractLogFieldsFromContext(const Context* ctx) {
  LogFields out;
  auto cfg = GetGlobalConfig(ctx);
  if (!cfg) return out;
  std::string user = cfg->UserID();
  if (!user.empty()) out.emplace("aid", std::move(user));
  return out;
}

LogFields ContextLogFields(const Context* ctx) {
  LogFields out = ExtractLogFieldsFromContext(ctx);
  // The identifier a host chose: cut like a payload, the context keeps it whole.
  std::string tid = OperationID(ctx);
  if (!tid.empty()) out.emplace("tid", vylog::CutForLog(tid));
  return out;
}

void RegisterLogFieldsExtractor() {
  vylog::SetContextFieldsExtractor([](const Context* ctx) {
    vylog::Fields f;
    for (auto& [k, v] : ContextLogFields(ctx)) f.emplace(k, v);
    return f;
  });
}

}  // namespace pc::ccontext
