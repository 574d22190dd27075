/*
 * Runs an operation of the active core for a C entry point and keeps exceptions away from the
 * host. Each runner first resolves the context; a failure there is logged and answered without
 * reaching an operation. The two callback runners share RunWithCallback, which hands the operation
 * a once-only guard around the sink from makeTracingRltCallback, then blocks until that sink
 * signals the channel. The sync runner has no sink and returns the operation's text directly.
 */
#include "export/pc_impl/runners.h"

#include <fmt/format.h>

#include "compat/errcode/errcode.h"
#include "export/api_intf/caller_waits.h"
#include "export/api_model/host_text.h"
#include "export/api_model/result_callback.h"
#include "export/api_model/rlt_response.h"
#include "export/pc_impl/answer_once.h"
#include "export/pc_impl/call_cb.h"
#include "export/pc_impl/call_log.h"
#include "export/pc_impl/call_params_mask.h"
#include "export/pc_impl/invoke.h"

namespace pc::pc_impl {
namespace {

using api_model::CopyForHost;
using api_model::ReadHostText;

std::string UnknownErrorEnvelope() {
  auto answer = errcode::CallbackError(errcode::New(errcode::kCoreUnknown));
  return api_model::EncodeRltResponse({answer.code, answer.str_code, answer.msg, ""});
}

// Logged without a core, since none was resolved. The operation id is empty when the context
// itself was at fault.
void LogResolveError(const char* name, const ResolvedInvoke& resolved) {
  if (!pcLogEnabled(vylog::Level::Error)) return;
  pcLogE(resolved.operationId, nullptr,
         fmt::format("api-call {} resolve err={} params={}", name, errs::Text(resolved.err),
                     sanitizeCallParams(name, resolved.params)));
}

// The call records below are built on the log worker: the calling thread only copies what they
// show, and nothing at all when the level is not written.
void LogDebugDeferred(std::string_view operationId, const api_intf::ICore* core,
                      std::function<std::string()> make) {
  if (pcLogEnabled(vylog::Level::Debug)) pcLogDeferred(vylog::Level::Debug, operationId, core, std::move(make));
}

// Both callback shapes; `returned` is the text the export gives back in every case.
char* RunWithCallback(const char* name, const char* params, const char* ctx, cb callback, void* extra,
                      api_intf::AsyncOperation op, const std::string& returned) noexcept {
  // Set before each step that may answer, not after it: if that step throws halfway, the outer
  // catch must not call the host a second time.
  bool answerDelivered = false;  // by this function, or owned by the guard
  try {
    auto resolved = resolveInvoke(ReadHostText(params), ReadHostText(ctx));
    if (resolved.err) {
      LogResolveError(name, resolved);
      answerDelivered = true;
      emitInvokeErrorCallback(callback, extra, resolved.err);
      return CopyForHost(returned);
    }
    const auto& opId = resolved.operationId;
    LogDebugDeferred(opId, resolved.core.get(), [name = std::string(name), params = resolved.params] {
      return fmt::format("api-call {} req params={}", name, sanitizeCallParams(name, params));
    });

    // Shared between this thread, which waits on it, and the sink, which signals it, so it
    // outlives whichever finishes first.
    auto done = std::make_shared<api_model::Chan>();
    auto guard = std::make_shared<AnswerOnce>(
        makeTracingRltCallback(name, opId, resolved.core, callback, extra, done), name, opId, resolved.core);
    // The strong reference moves into the operation. This weak one lets the catch blocks answer if
    // the guard is still held somewhere, without keeping it alive during the wait.
    std::weak_ptr<AnswerOnce> weak = guard;
    answerDelivered = true;
    try {
      // This thread only waits for the answer from here on (WaitDone below).
      api_intf::CallerWaitsScope waits;
      (resolved.core.get()->*op)(resolved.params, opId, std::move(guard));
    } catch (const std::exception& e) {
      pcLogE(opId, resolved.core.get(), fmt::format("api-call {} failed: {}", name, e.what()));
      if (auto g = weak.lock()) g->AnswerUnknownError();
    } catch (...) {
      pcLogE(opId, resolved.core.get(), fmt::format("api-call {} failed: unknown exception", name));
      if (auto g = weak.lock()) g->AnswerUnknownError();
    }
    // Blocks until the sink calls Done, which comes after its callback step. An operation may
    // answer from another thread, but the export does not return before that.
    done->WaitDone();
    return CopyForHost(returned);
  } catch (...) {
    // Only the boundary's own bookkeeping can get here (memory); answer if nothing did yet.
    if (!answerDelivered && callback != nullptr) {
      callCb(callback, extra, CopyForHost(UnknownErrorEnvelope()));
    }
    return CopyForHost(returned);
  }
}

}  // namespace

std::unique_ptr<api_intf::IRltCallback> makeTracingRltCallback(std::string name, std::string operationId,
                                                               std::shared_ptr<api_intf::ICore> core, cb callback,
                                                               void* extra, std::shared_ptr<api_model::Chan> done) {
  // Success is code 0 with empty strCode and message. Done is signalled even when the host gave no
  // callback, because RunWithCallback would otherwise wait for ever.
  auto deliver = [=](const std::string& data) {
    if (callback != nullptr) callCb(callback, extra, api_model::MakeRltResponse(0, "", "", data));
    done->Done();
  };
  auto succ = [=](const std::string& data) {
    LogDebugDeferred(operationId, core.get(), [name, data] {
      return fmt::format("api-call {} resp ok data={}", name, sanitizeLogPayload(data));
    });
    deliver(data);
  };
  // The values behind the log form live only during this call: the form is written now, bounded.
  auto succLogged = [=](const std::string& data, const std::function<std::string()>& logForm) {
    // LogDebugDeferred checks the level too, but logForm() runs while the lambda is being built,
    // before that check. Without this test the form would be written even when nothing is logged.
    if (pcLogEnabled(vylog::Level::Debug)) {
      LogDebugDeferred(operationId, core.get(), [name, form = logForm()] {
        return fmt::format("api-call {} resp ok data={}", name, form);
      });
    }
    deliver(data);
  };
  auto fail = [=](int32_t code, const std::string& strCode, const std::string& message, const std::string& data) {
    auto make = [name, code, strCode, message, data] {
      return fmt::format("api-call {} resp err code={} strCode={} msg={} data={}", name, code, strCode, message,
                         sanitizeLogPayload(data));
    };
    // Being logged out is an ordinary state, so it is recorded at Info on the log worker. Other
    // failures are formatted and logged at Error on the thread that reports them.
    if (code == errcode::kNotLoggedIn) {
      if (pcLogEnabled(vylog::Level::Info)) pcLogDeferred(vylog::Level::Info, operationId, core.get(), make);
    } else if (pcLogEnabled(vylog::Level::Error)) {
      pcLogE(operationId, core.get(), make());
    }
    if (callback != nullptr) callCb(callback, extra, api_model::MakeRltResponse(code, strCode, message, data));
    done->Done();
  };
  // The constructor takes the plain success and failure handlers; the variant with its own log
  // form is attached afterwards.
  auto out = std::make_unique<api_model::ResultCallback>(std::move(succ), std::move(fail));
  out->SuccLogged = std::move(succLogged);
  return out;
}

char* runAsyncCoreMethod(const char* name, const char* params, const char* ctx, cb callback, void* extra,
                         api_intf::AsyncOperation op) noexcept {
  // Never destroyed: the first such call may come after an engine started, and calls may still come
  // while the process exits.
  static const auto* kMethodRunEnd = new std::string("method run end");
  return RunWithCallback(name, params, ctx, callback, extra, op, *kMethodRunEnd);
}

char* runLoginRegistMethod(api_intf::AsyncOperation op, const char* name, const char* params, const char* ctx,
                           cb callback, void* extra) noexcept {
  // The returned text depends on the export: a name of "Login" gives "Login Done".
  return RunWithCallback(name, params, ctx, callback, extra, op, std::string(name) + " Done");
}

// Two layers of catch: the inner one knows the operation id and core and can log what the
// operation threw, the outer one covers resolving, logging and copying. Both answer with the
// unknown-error envelope, so the host gets a text of the same shape either way.
char* runSyncCoreMethod(const char* name, const char* params, const char* ctx, api_intf::SyncOperation op) noexcept {
  try {
    auto resolved = resolveInvoke(ReadHostText(params), ReadHostText(ctx));
    if (resolved.err) {
      LogResolveError(name, resolved);
      auto answer = invokeErrorStrCode(resolved.err);
      return api_model::MakeRltResponse(answer.code, answer.strCode, answer.message, "");
    }
    const auto& opId = resolved.operationId;
    const std::string_view export_name = name;
    // The usual record is written after the operation returns, so a call that hangs would leave no
    // trace. This export is therefore logged on entry as well.
    if (export_name == "ConvSetActiveSync") {
      LogDebugDeferred(opId, resolved.core.get(), [name = std::string(name), params = resolved.params] {
        return fmt::format("deadlock- api-call {} enter params={}", name, sanitizeLogPayload(params));
      });
    }
    std::string answer;
    try {
      answer = (resolved.core.get()->*op)(resolved.params, opId);
    } catch (const std::exception& e) {
      pcLogE(opId, resolved.core.get(), fmt::format("api-call {} failed: {}", name, e.what()));
      answer = UnknownErrorEnvelope();
    } catch (...) {
      pcLogE(opId, resolved.core.get(), fmt::format("api-call {} failed: unknown exception", name));
      answer = UnknownErrorEnvelope();
    }
    // This export gets no debug record of its answer; exceptions from it are still logged above.
    if (export_name != "TimeFormatSync") {
      LogDebugDeferred(opId, resolved.core.get(), [name = std::string(name), params = resolved.params, answer] {
        return fmt::format("api-call {} req params={} resp data={}", name, sanitizeLogPayload(params),
                           sanitizeLogPayload(answer));
      });
    }
    return CopyForHost(answer);
  } catch (...) {
    return CopyForHost(UnknownErrorEnvelope());
  }
}

}  // namespace pc::pc_impl
