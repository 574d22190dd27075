/*
 * Checks the context JSON of a host call and finds the core the call may run on. resolveInvoke
 * chains two steps: parseInvokeCtx takes the core pointer text and operation id out of the JSON,
 * then validateActiveCorePtr compares that text with the active core's. The first failure ends the
 * chain and travels in the err field of the result instead of being thrown. invokeErrorStrCode
 * later turns that error into the code and message for the host.
 */
#include "export/pc_impl/invoke.h"

#include <nlohmann/json.hpp>

#include "export/api_model/rlt_response.h"
#include "export/pc_impl/active_core.h"
#include "export/pc_impl/call_cb.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::pc_impl {

// Built on first use and deliberately not freed, so the reference stays valid even for calls made
// while the process exits. The three below work the same way.
const errs::Error& ErrCoreNotInit() {
  static const auto* e = new errs::Error(errs::New("core not initialized"));
  return *e;
}
const errs::Error& ErrCorePtrMissing() {
  static const auto* e = new errs::Error(errs::New("core ptr missing"));
  return *e;
}
const errs::Error& ErrCorePtrStale() {
  static const auto* e = new errs::Error(errs::New("core ptr stale"));
  return *e;
}
const errs::Error& ErrCtxInvalid() {
  static const auto* e = new errs::Error(errs::New("ctx invalid"));
  return *e;
}

namespace {
InvokeCtx CtxError(const errs::Error& err) {
  InvokeCtx out;
  out.err = err;
  return out;
}
ValidatedCore CoreError(const errs::Error& err) {
  ValidatedCore out;
  out.err = err;
  return out;
}
}  // namespace

// An empty ctx, null, {} and {"corePtr":""} all give "core ptr missing", while [1] or
// {"corePtr":12} gives "ctx invalid".
InvokeCtx parseInvokeCtx(std::string_view ctx) {
  InvokeCtx out;
  if (!ctx.empty()) {
    // Decoded as a record: JSON null is an empty record; any other non-object, or a member of
    // the wrong kind, is not a context.
    auto j = jsonx::ParseTree<nlohmann::json>(ctx);
    if (j.is_discarded() || !(j.is_object() || j.is_null())) return CtxError(ErrCtxInvalid());
    if (j.is_object()) {
      auto text = [&](const char* key, std::string* dst) {
        auto it = j.find(key);
        // An absent or null member counts as success and leaves the target empty; a wrong kind is
        // what fails.
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        *dst = it->get<std::string>();
        return true;
      };
      if (!text("corePtr", &out.corePtr) || !text("tId", &out.operationId)) return CtxError(ErrCtxInvalid());
    }
  }
  if (out.corePtr.empty()) return CtxError(ErrCorePtrMissing());
  return out;
}

// The pointer is compared as text and not dereferenced, so a stale value from the host does no
// harm. The returned shared_ptr keeps the core alive for as long as the caller holds it.
ValidatedCore validateActiveCorePtr(std::string_view corePtr) {
  auto active = GetActiveCore();
  if (!active.core) return CoreError(ErrCoreNotInit());
  if (active.ptrText != corePtr) return CoreError(ErrCorePtrStale());
  ValidatedCore out;
  out.core = std::move(active.core);
  return out;
}

// The params are stored first so that a failed call can still be logged with them. After a core
// error the operation id is filled in too.
ResolvedInvoke resolveInvoke(std::string params, std::string_view ctx) {
  ResolvedInvoke out;
  out.params = std::move(params);
  auto parsed = parseInvokeCtx(ctx);
  if (parsed.err) {
    out.err = parsed.err;
    return out;
  }
  auto validated = validateActiveCorePtr(parsed.corePtr);
  out.operationId = std::move(parsed.operationId);
  out.err = validated.err;
  out.core = std::move(validated.core);
  return out;
}

// The number is -1 in all cases, so the host tells the reasons apart by strCode.
InvokeErrorAnswer invokeErrorStrCode(const errs::Error& err) {
  if (errs::Is(err, ErrCoreNotInit())) return {-1, "CORE_NOT_INIT", "core not initialized"};
  if (errs::Is(err, ErrCorePtrMissing())) return {-1, "CORE_PTR_MISSING", "core ptr missing"};
  if (errs::Is(err, ErrCorePtrStale())) return {-1, "CORE_PTR_STALE", "core ptr stale"};
  if (errs::Is(err, ErrCtxInvalid())) return {-1, "CTX_INVALID", "ctx invalid"};
  return {-1, "INVOKE_ERROR", errs::Text(err)};
}

void emitInvokeErrorCallback(cb callback, void* extra, const errs::Error& err) {
  if (callback == nullptr) return;
  auto answer = invokeErrorStrCode(err);
  callCb(callback, extra, api_model::MakeRltResponse(answer.code, answer.strCode, answer.message, ""));
}

}  // namespace pc::pc_impl
