/*
 * Runs one translation and publishes its progress. The message is first marked as translating,
 * then the text is translated, then the result replaces the mark; both states are stored in the
 * local extension and announced as a message change. The in-flight key is the caller's business
 * and must be held for the whole run. The last function restores the stored state when a record is
 * mapped.
 */
#include "export/api_impl/msg/recv_translate/recv_run.h"

#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "export/api_impl/msg/recv_translate/recv_decision.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_run.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_recv_translate {

// Writes the state into the caller's message as well as returning the final item. Without a core,
// instance or message it returns a failed item and neither stores nor announces anything.
vymodel::TranslateItem runRecvTranslateAndNotify(const core::Core* c, core::CoreInstance* inst, std::string_view opId,
                                                 vymodel::Message* msg) {
  if (!c || !inst || !msg) {
    vymodel::TranslateItem failed;
    failed.status = msg_translate::kTranslateFailed;
    failed.errMsg = std::string(msg_translate::kErrNotLoggedIn);
    return failed;
  }
  const std::string textIn = msg->textElem ? msg->textElem->text : std::string();
  const std::string atList = msg->textElem ? msg->textElem->atAccountInfoList : std::string();
  const std::string recvLang = msg_translate::recvTranslateLangFromConv(c, msg->convType, msg->convId, "");
  const std::string shown = recvDisplayLangFromTextElem(msg->textElem);

  // The pending item already carries the source text and languages, so a listener can show the
  // state before the translation returns.
  vymodel::TranslateItem pending;
  pending.status = msg_translate::kTranslating;
  pending.originText = textIn;
  pending.destLang = recvLang;
  pending.showLang = recvLang;
  pending.srcLang = shown;
  msg->isTranslate = true;
  msg->translateItem = pending;
  // Must come before the blocking translation below, or listeners would learn of the run only at
  // its end.
  persistRecvTranslateAndNotify(inst, opId, *msg);

  vymodel::TranslateItem result =
      msg_translate::runTranslateText(*c, opId, msg_translate::kSceneRecv, textIn, atList, recvLang, msg->spaceId);
  // The translation may leave these fields blank. They are filled from the message before the
  // result is stored, so the kept item names its source.
  if (text::IsBlank(result.originText)) result.originText = textIn;
  if (text::IsBlank(result.srcLang)) result.srcLang = shown;
  msg->isTranslate = true;
  msg->translateItem = result;
  // Failed results are stored and announced too, which replaces the translating state in either
  // case.
  persistRecvTranslateAndNotify(inst, opId, *msg);
  inst->LogI(opId, kRecvModule, "msg-tr- scene=recv done status=%d destLang=%s srcLang=%s msgId=%s", result.status,
             result.destLang, result.srcLang, msg->msgId);
  return result;
}

// A message without a conversation id or message id is not stored, and that counts as no error, so
// no warning follows. Just the two translation fields are changed in the extension.
errs::Error persistRecvTranslateLocalEx(core::CoreInstance* inst, std::string_view opId, const vymodel::Message& msg) {
  if (!inst || text::IsBlank(msg.convId) || text::IsBlank(msg.msgId)) return nullptr;
  return msg_local_ex::mutateMessageLocalEx(inst, opId, msg, [&](msg_ex::VYMessageEx& ex) {
    ex.isTranslate = msg.isTranslate;
    ex.translateItem = msg.translateItem;
  });
}

void persistRecvTranslateAndNotify(core::CoreInstance* inst, std::string_view opId, const vymodel::Message& msg) {
  if (!inst) return;
  // A failed store is logged but does not hold back the event, so listeners still get the state
  // from the message itself.
  if (auto err = persistRecvTranslateLocalEx(inst, opId, msg)) {
    inst->LogW(opId, kRecvModule, "msg-tr- scene=recv keep failed err=%v msgId=%s", err, msg.msgId);
  }
  engine_runtime::emitVYMessageChanged(*inst, msg);
}

void fillRecvTranslateFromLocalEx(vymodel::Message& out, const sdk_struct::MsgStruct& rec) {
  const auto ex = msg_ex::parseVYLocalExFromMessage(&rec);
  if (!ex) return;
  // Both fields are overwritten even when the extension holds no item, which clears one that `out`
  // had before. Without a readable extension `out` stays as it was.
  out.isTranslate = ex->isTranslate;
  out.translateItem = ex->translateItem;
}

}  // namespace pc::api_impl::msg_recv_translate
