/*
 * Answers a host's request to translate one message. The call itself just checks its guard and
 * takes hold of the core, then hands the work to a task. The task decodes the parameters, settles
 * blank texts without a run, claims the message's in-flight key and runs the same translation as
 * received messages get. Its return paths each answer the callback once.
 */
#include "export/api_impl/msg/recv_translate/msg_translate_call.h"

#include <optional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/msg/recv_translate/recv_decision.h"
#include "export/api_impl/msg/recv_translate/recv_inflight.h"
#include "export/api_impl/msg/recv_translate/recv_run.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_run.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_recv_translate {
namespace {

struct MsgTranslateParam {
  std::optional<vymodel::Message> message;
  PC_JSONX_FIELDS(MsgTranslateParam, PC_JX(message, jsonx::kOpt))
};

// A missing item is a successful answer with the JSON text "null", not an error.
void answerItem(const std::string& tId, const api_intf::RltCallbackPtr& cb, const std::optional<vymodel::TranslateItem>& item) {
  api_model::DealRltCallback(tId, cb, item ? jsonx::Write(*item) : std::string("null"), nullptr);
}

void translateTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                   const api_intf::RltCallbackPtr& cb) {
  // Only a space named at the top level binds; one inside "message" binds nothing.
  auto binding = guard::bindCallSpace(params);
  auto decoded = export_api_impl_params::parseJSONParam<MsgTranslateParam>(params);
  if (!decoded) {
    return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure("MsgTranslate", decoded.error()));
  }
  auto& msg = decoded->message;
  const std::string textIn = msg && msg->textElem ? msg->textElem->text : std::string();
  const std::string recvLang =
      msg ? msg_translate::recvTranslateLangFromConv(core.get(), msg->convType, msg->convId, "") : std::string();
  // Without a message or text element textIn is empty, so this branch takes those cases too. Past
  // it msg is known to be set, and the dereferences below rely on that.
  if (text::IsBlank(textIn)) {
    core->LogI(tId, kRecvModule, "msg-tr- scene=recv skip reason=empty_text");
    vymodel::TranslateItem item;
    item.status = msg_translate::kTranslateDone;
    item.atAccountInfoList = msg && msg->textElem ? msg->textElem->atAccountInfoList : std::string();
    item.showLang = recvLang;
    item.destLang = recvLang;
    return answerItem(tId, cb, item);
  }
  core::CoreInstance* inst = core::InstOf(core.get());
  const std::string user = inst ? inst->loginUserID() : std::string();
  // A blank message id is refused here as well and gets the same answer as a message in flight.
  if (!tryBeginRecvTranslate(user, msg->msgId)) {
    core->LogI(tId, kRecvModule, "msg-tr- scene=recv skip reason=doing msgId=%s", msg->msgId);
    return answerItem(tId, cb, msg->translateItem);
  }
  // Created only after the key was won; built earlier, it would erase another run's key on return.
  // From here on each return frees the key, including the refusal of a blank space id below.
  RecvTranslateEntry entry(user, msg->msgId);
  if (text::IsBlank(msg->spaceId)) return api_model::DealRltCallback(tId, cb, errs::Error(errcode::NewArgs()));
  // The run is synchronous within this task, so the item answered is the final one. The
  // intermediate state reaches the host through message-changed events instead.
  const auto item = runRecvTranslateAndNotify(core.get(), inst, tId, &*msg);
  answerItem(tId, cb, item);
}

}  // namespace

void MsgTranslate(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "MsgTranslate", tId, cb)) return;
  // The task needs a shared owner of the core, as the reference `c` says nothing about how long
  // the object lives. An expired owner is answered as core not ready.
  core::CorePtr core = c.weak_from_this().lock();
  if (!core) return api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  guard::goWithBoundSpace([core, params, tId, cb] { translateTask(core, params, tId, cb); });
}

}  // namespace pc::api_impl::msg_recv_translate
