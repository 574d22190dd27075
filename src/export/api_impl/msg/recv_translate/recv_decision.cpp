/*
 * Decides whether a received message is translated automatically. shouldAutoRecvTranslate goes
 * from cheap tests to costly ones: the message's own fields, the conversation's switch, the text
 * patterns, then the receive language and its comparison with the displayed one. The first refusal
 * ends the chain and is logged with its reason. The smaller functions hold one rule each and
 * change nothing, and the settings are read through the received batch when one is active.
 */
#include "export/api_impl/msg/recv_translate/recv_decision.h"

#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/conv/translate/translate_store.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/received_batch.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_run.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_recv_translate {
namespace {

// Both ends are included: 4 and 7 are refused, 3 and 8 are not.
bool isGoneStatus(int16_t status) { return status >= 4 && status <= 7; }

// Returns a reference, so a message without a text element needs an empty string that outlives the
// call.
const std::string& textOf(const vymodel::Message& msg) {
  static const std::string kNone;
  return msg.textElem ? msg.textElem->text : kNone;
}
const std::string& atListOf(const vymodel::Message& msg) {
  static const std::string kNone;
  return msg.textElem ? msg.textElem->atAccountInfoList : kNone;
}

}  // namespace

// The order fixes which reason is reported when several apply: an own message with status 5 gives
// "self". "doing" looks at the item the message carries, not at the in-flight keys. An item that
// failed earlier matches no test, so that message can be tried again.
std::optional<std::string_view> messageSkipReason(const vymodel::Message& msg) {
  if (msg.isSelf) return "self";
  if (isGoneStatus(msg.status)) return "status";
  if (msg.translateItem && msg.translateItem->status == msg_translate::kTranslating) return "doing";
  if (msg.isTranslate && msg.translateItem && msg.translateItem->status == msg_translate::kTranslateDone) {
    return "already_success";
  }
  if (!msg.textElem || text::IsBlank(msg.textElem->text)) return "empty_text";
  return std::nullopt;
}

// With `trans` set, srcLang "en" and destLang "fr" give "fr", the language the reader sees;
// without it they give "en".
std::string recvDisplayLangFromTextElem(const std::optional<vymodel::TextElem>& elem) {
  if (!elem) return {};
  return text::Trimmed(elem->trans ? elem->destLang : elem->srcLang);
}

// An unknown language on either side is not a match, so a message of unknown language goes on to
// translation. The comparison is exact: "en" and "en-US" differ.
bool shouldSkipRecvTranslateSameLang(const vymodel::Message& msg, std::string_view recvLang) {
  const std::string recv = text::Trimmed(recvLang);
  const std::string shown = recvDisplayLangFromTextElem(msg.textElem);
  return !recv.empty() && !shown.empty() && recv == shown;
}

bool shouldSkipRecvTranslateSource(const std::string& textIn, const std::string& atListText) {
  return msg_translate::isAllIgnoreText(textIn, atListText);
}

bool recvSwitchFromSettings(const nlohmann::json& settings) {
  if (!settings.is_object()) return false;
  auto it = settings.find(conv_translate::kRecvTransSwitch);
  if (it == settings.end()) return false;
  // Strings are judged here and not trimmed: "1" and "TRUE" switch on, "yes" and " true" do not.
  // Other JSON types go to switchFromAny.
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    return s == "1" || text::ToLowerAscii(s) == "true";
  }
  return conv_translate::switchFromAny(*it);
}

bool recvTranslateSwitchFromConv(core::CoreInstance* inst, int32_t convType, const std::string& convId) {
  if (!inst) return false;
  return recvSwitchFromSettings(
      conv_translate::loadTranslateExtFromLocalConv(*inst, guard::instCtx(inst, ""), convType, convId));
}

// Needs the in-flight key to be held by the caller, as handleRecvedMsgIfNeedTr does; the function
// itself claims nothing. True means that the caller should queue the run.
bool shouldAutoRecvTranslate(core::CoreInstance* inst, const vymodel::Message* msg, std::string_view opId) {
  if (!inst || !msg) return false;
  if (auto reason = messageSkipReason(*msg)) {
    if (*reason == "status") {
      inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=status status=%d msgId=%s", msg->status, msg->msgId);
    } else {
      inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=%s msgId=%s", *reason, msg->msgId);
    }
    return false;
  }
  // The switch before the pattern work: most conversations translate nothing. A received batch
  // reads each conversation's switch once.
  const auto readSettings = [&] {
    return conv_translate::loadTranslateExtFromLocalConv(*inst, guard::instCtx(inst, opId), msg->convType, msg->convId);
  };
  // Outside a received batch there is nothing to share a read with, so the settings are loaded
  // directly.
  auto* batch = engine_runtime::currentReceivedBatch();
  const nlohmann::json settings =
      batch ? batch->translateSettings(msg->convType, msg->convId, readSettings) : readSettings();
  if (!recvSwitchFromSettings(settings)) {
    inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=switch recvTransSwitch=false recvLang=%s msgId=%s",
               settings.value(conv_translate::kRecvTransMyLang, nlohmann::json()).is_string()
                   ? settings[std::string(conv_translate::kRecvTransMyLang)].get<std::string>()
                   : std::string(),
               msg->msgId);
    return false;
  }
  // Text made up of ignorable parts would cost a request and come back with nothing translated.
  if (shouldSkipRecvTranslateSource(textOf(*msg), atListOf(*msg))) {
    inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=all_ignore msgId=%s", msg->msgId);
    return false;
  }
  // The language lookup takes a Core, so the instance is wrapped in one for this call.
  // shared_from_this requires that a shared pointer already owns the instance.
  const core::Core view(inst->shared_from_this());
  const std::string recvLang = msg_translate::recvTranslateLangFromConv(&view, msg->convType, msg->convId, "");
  // Without a receive language there is no target to translate into.
  if (recvLang.empty()) {
    inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=no_translate_langs msgId=%s", msg->msgId);
    return false;
  }
  const std::string shown = recvDisplayLangFromTextElem(msg->textElem);
  // The log line may dereference textElem because messageSkipReason has already refused messages
  // without one.
  if (shouldSkipRecvTranslateSameLang(*msg, recvLang)) {
    inst->LogI(opId, kRecvModule, "msg-tr- scene=recv skip reason=same_lang srcLang=%s destLang=%s recvLang=%s msgId=%s",
               msg->textElem->srcLang, msg->textElem->destLang, recvLang, msg->msgId);
    return false;
  }
  inst->LogI(opId, kRecvModule, "msg-tr- scene=recv start recvTransSwitch=true destLang=%s displayLang=%s msgId=%s",
             recvLang, shown, msg->msgId);
  return true;
}

}  // namespace pc::api_impl::msg_recv_translate
