#include "pkg/ccontext/log_fields.h"

#include "pkg/ccontext/ccontext.h"
#include "vylog/log_cut.h"
#include "vylog/vylog.h"

namespace pc::ccontext {

namespace {

// The signed-in user's field, handed to `emit` as (key, text).
template <class Emit>
void EmitUserField(const Context* ctx, Emit&& emit) {
  if (auto cfg = GetGlobalConfig(ctx)) {
    const std::string user = cfg->UserID();
    if (!user.empty()) emit("aid", user);
  }
}

// The fields ContextLogFields gives, handed to `emit` as (key, text).
template <class Emit>
void EmitContextLogFields(const Context* ctx, Emit&& emit) {
  EmitUserField(ctx, emit);
  // The identifier a host chose: cut like a payload, the context keeps it whole.
  const std::string tid = OperationID(ctx);
  if (tid.size() > vylog::kLogValueBytes) {
    emit("tid", vylog::CutForLog(tid));
  } else if (!tid.empty()) {
    emit("tid", tid);
  }
}

}  // namespace

LogFields ExtractLogFieldsFromContext(const Context* ctx) {
  LogFields out;
  EmitUserField(ctx, [&](std::string_view key, std::string_view value) { out.emplace(key, value); });
  return out;
}

LogFields ContextLogFields(const Context* ctx) {
  LogFields out;
  EmitContextLogFields(ctx, [&](std::string_view key, std::string_view value) { out.emplace(key, value); });
  return out;
}

void RegisterLogFieldsExtractor() {
  // Written straight into the line's buffers: no map for each line.
  vylog::SetContextFieldsWriter([](const Context* ctx, vylog::ContextFieldsOut& out) {
    EmitContextLogFields(ctx, [&](std::string_view key, std::string_view value) { out.Text(key, value); });
  });
}

}  // namespace pc::ccontext
