/*
 * Serves the host's two translation requests. Each entry point checks the callback, takes shared
 * ownership of the core and hands the rest to a task, which enters the call's space, decodes and
 * checks the parameters, and reports its answer or error through the callback. The language comes
 * from the catalog helpers and the translated text from runTranslateText. Install registers both
 * bodies with the core.
 */
#include "export/api_impl/msg/translate/translate_calls.h"

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/platform_client.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/translate_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_run.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_translate {
namespace {

void answerArgs(const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  api_model::DealRltCallback(tId, cb, errs::Error(errcode::NewArgs()));
}

// The core for a task that outlives the call; none for a core nobody holds (it could not serve
// the task to its end).
core::CorePtr heldCore(core::Core& c, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  core::CorePtr held = c.weak_from_this().lock();
  if (!held) api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  return held;
}

}  // namespace

void MsgTrGetSelfSendLang(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "MsgTrGetSelfSendLang", tId, cb)) return;
  core::CorePtr core = heldCore(c, tId, cb);
  if (!core) return;
  // The task can outlive this call, so it captures copies of the strings and the callback, and the
  // shared pointer keeps the core alive until the task ends.
  guard::goWithBoundSpace([core, params, tId, cb] {
    auto space = guard::enterRequiredCallSpace(params, tId, cb);
    if (!space) return;
    auto decoded = export_api_impl_params::parseJSONParam<vymodel::GetSelfTrSendLangParam>(params);
    if (!decoded) {
      return api_model::DealRltCallback(
          tId, cb, export_api_impl_params::ParamFailure("MsgTrGetSelfSendLang", decoded.error()));
    }
    if (decoded->convId.empty() || decoded->convType == 0) return answerArgs(tId, cb);
    vymodel::SelfTrSendLang answer;
    // With nothing stored the choice falls to en-US or the first catalog code. An empty catalog
    // gives an empty sendLang, which is still answered as a result and not as an error.
    answer.sendLang = sendTranslateLangFromConv(core.get(), decoded->convType, decoded->convId, "");
    answer.showLang = answer.sendLang;
    answer.langName = translateLangName(core.get(), answer.sendLang);
    api_model::DealRltCallback(tId, cb, jsonx::Write(answer), nullptr);
  });
}

void MsgTrSendText(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "MsgTrSendText", tId, cb)) return;
  core::CorePtr core = heldCore(c, tId, cb);
  if (!core) return;
  guard::goWithBoundSpace([core, params, tId, cb] {
    auto space = guard::enterRequiredCallSpace(params, tId, cb);
    if (!space) return;
    auto decoded = export_api_impl_params::parseJSONParam<vymodel::TranslateSendTextParam>(params);
    if (!decoded) {
      return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("MsgTrSendText", decoded.error()));
    }
    const auto& p = *decoded;
    if (text::IsBlank(p.text)) return answerArgs(tId, cb);
    // Either one is enough: a named language needs no conversation, and a conversation can supply
    // its stored one. Past this check a blank sendLang means convId is not blank, so the lookup
    // below has an id to work with.
    if (text::IsBlank(p.convId) && text::IsBlank(p.sendLang)) return answerArgs(tId, cb);
    std::string lang = text::Trimmed(p.sendLang);
    if (lang.empty()) lang = sendTranslateLangFromConv(core.get(), p.convType, p.convId, "");
    const auto item = runTranslateText(*core, tId, kSceneSend, p.text, p.atAccountInfoList, lang, p.spaceId);
    // A failed translation passes here too: its status and message travel inside the item, which
    // goes to the callback as an ordinary result.
    core->LogI(tId, "msg_translate", "msg-tr- scene=send done status=%d destLang=%s", item.status, item.destLang);
    api_model::DealRltCallback(tId, cb, jsonx::Write(item), nullptr);
  });
}

void Install() {
  // The request carries the user's text and the answer its translation.
  transport::WithholdBodiesFromLog(kTranslatePath);
  // Registered after the path is withheld, so a call made through this table cannot send text
  // while its bodies are still logged.
  core::TranslateCalls calls;
  calls.msgTrGetSelfSendLang = &MsgTrGetSelfSendLang;
  calls.msgTrSendText = &MsgTrSendText;
  core::SetTranslateCalls(std::move(calls));
}

}  // namespace pc::api_impl::msg_translate
