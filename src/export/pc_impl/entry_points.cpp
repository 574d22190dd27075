// The exported C functions, one per catalogue row. Including the public header makes the
// compiler check every definition against its declaration.
#include "ParlovaCore.h"

#include "compat/errcode/errcode.h"
#include "export/api_model/rlt_response.h"
#include "export/api_model/host_text.h"
#include "export/pc_impl/own_exports.h"
#include "export/pc_impl/runners.h"

namespace {

using pc::api_model::CopyForHost;
using pc::api_model::ReadHostText;

// Declared ahead of its definition because the wrappers below need it; the body comes after the
// catalogue expansion.
char* UnknownErrorText() noexcept;

// Own bodies run behind the same wall as the runners: nothing thrown crosses into the host.
char* RunTextBody(pc::pc_impl::own::TextBody body, const char* params, const char* operationId) noexcept {
  try {
    return CopyForHost(body(ReadHostText(params), ReadHostText(operationId)));
  } catch (...) {
    return UnknownErrorText();
  }
}

// The event callback and the opaque pointer pass through untouched; the body alone decides whether
// and when to call back. The returned text is its immediate answer.
char* RunListenerBody(pc::pc_impl::own::ListenerBody body, const char* params, const char* ctx, cb callback,
                      void* extra) noexcept {
  try {
    return CopyForHost(body(ReadHostText(params), ReadHostText(ctx), callback, extra));
  } catch (...) {
    return UnknownErrorText();
  }
}

// The export returns void, so an exception has no text to travel in: it is swallowed and the host
// sees an ordinary return.
void RunSyncHandlerBody(pc::pc_impl::own::SyncHandlerBody body, listenerSyncHandler handler) noexcept {
  try {
    body(handler);
  } catch (...) {
  }
}

}  // namespace

// One name serves as C symbol, log name and ICore member, so a catalogue row compiles only if
// ICore has an operation of exactly that name and a matching signature. The subsystem argument is
// not used in the expansion.
#define PC_ASYNC(name, subsystem)                                                          \
  extern "C" PC_API char* name(const char* params, const char* ctx, cb callback, void* extra) { \
    return pc::pc_impl::runAsyncCoreMethod(#name, params, ctx, callback, extra,                 \
                                           &pc::api_intf::ICore::name);                         \
  }
#define PC_SIGNIN(name, subsystem)                                                         \
  extern "C" PC_API char* name(const char* params, const char* ctx, cb callback, void* extra) { \
    return pc::pc_impl::runLoginRegistMethod(&pc::api_intf::ICore::name, #name, params, ctx,    \
                                             callback, extra);                                  \
  }
// No callback here: the operation's answer is the returned text itself.
#define PC_SYNC(name, subsystem)                                                               \
  extern "C" PC_API char* name(const char* params, const char* ctx) {                          \
    return pc::pc_impl::runSyncCoreMethod(#name, params, ctx, &pc::api_intf::ICore::name);     \
  }
// The getter runs on each call, so a body installed later takes effect from the next call without
// touching the export.
#define PC_OWN_ENTRY_TEXT(name)                                                          \
  extern "C" PC_API char* name(const char* params, const char* operationId) {            \
    return RunTextBody(pc::pc_impl::own::Get##name(), params, operationId);              \
  }
#define PC_OWN_ENTRY_LISTENER(name)                                                           \
  extern "C" PC_API char* name(const char* params, const char* ctx, cb callback, void* extra) { \
    return RunListenerBody(pc::pc_impl::own::Get##name(), params, ctx, callback, extra);        \
  }
#define PC_OWN_ENTRY_SYNC_HANDLER(name) \
  extern "C" PC_API void name(listenerSyncHandler handler) { RunSyncHandlerBody(pc::pc_impl::own::Get##name(), handler); }
// The form is pasted into a macro name: PC_OWN(X, TEXT) becomes PC_OWN_ENTRY_TEXT(X), which
// defines X. A new form therefore needs its own PC_OWN_ENTRY_ macro here, besides the body type
// and default in the own_exports files.
#define PC_OWN(name, form) PC_OWN_ENTRY_##form(name)
#include "export/catalogue/exports.def"

namespace {
char* UnknownErrorText() noexcept {
  try {
    auto answer = pc::errcode::CallbackError(pc::errcode::New(pc::errcode::kCoreUnknown));
    return pc::api_model::MakeRltResponse(answer.code, answer.str_code, answer.msg, "");
  } catch (...) {
    // A fixed literal, so this answer does not repeat the steps that have just thrown. Keep its
    // code and texts in line with kCoreUnknown.
    return CopyForHost(R"({"code":50999,"strCode":"err_core_unknown","message":"Unknown error","data":""})");
  }
}
}  // namespace
