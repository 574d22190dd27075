/*
 * Reads and changes a conversation's translation settings for the host. A step decodes its
 * parameters, then either builds the panel configuration from the local row or forms a small patch
 * with just the settings that change. The changing steps all end in convPatchTranslate, which
 * takes the conversation's extension lock and updates the record, the row and the platform in that
 * order. Those steps take no lock themselves, while the reading step takes the same lock on its
 * own.
 */
#include "export/api_impl/conv/translate/translate_settings_calls.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/ext/conv_ext_lock.h"
#include "export/api_impl/conv/ext/conv_ext_record.h"
#include "export/api_impl/conv/ext/conv_ext_sync.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/ops/conv_call_frame.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/conv/translate/translate_config.h"
#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/conv/translate/translate_params.h"
#include "export/api_impl/conv/translate/translate_store.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_translate {
namespace {

using conv_ops::CallSpace;
using conv_ops::ConvAnswer;
using conv_ops::ConvCallScope;
using Unexpected = std::unexpected<errs::Error>;

// T needs the fields nodeId, convType and convId, which the body reads or overwrites. A parse
// failure is reported under `name`, the host call's own name.
template <class T>
std::expected<T, errs::Error> decodeParams(const ConvCallScope& s, std::string_view name) {
  auto p = export_api_impl_params::parseJSONParam<T>(s.params);
  if (!p) return std::unexpected(export_api_impl_params::ParamFailure(name, p.error()));
  // The call works on the selected node whatever the host names.
  p->nodeId = s.inst ? s.inst->selectNodeId() : std::string();
  // Settled before any lookup, because the record id, the local row and the platform key all
  // depend on the type.
  p->convType = conv_ops::convTypeForId(p->convType, p->convId);
  return p;
}

// The conversation a change names: the selected node, the params' space (else the task's).
template <class P>
vymodel::ConvUniqueModel uniqueFromTranslateParam(const ConvCallScope& s, const P& p) {
  return vymodel::ConvUniqueModel{p.nodeId, conv_ext::translateParamSpaceId(s.inst.get(), p.spaceId), p.convType,
                                  p.convId};
}

// The extension record of the conversation; blank when no engine conversation is named.
conv_ext::ConvExtRecordId recordOf(const core::CoreInstance* inst, std::string_view spaceId, int32_t convType,
                                   std::string_view convId) {
  // A blank id is accepted only for a type that has a special conversation id. Otherwise the blank
  // record makes convPatchTranslate answer kConvGone.
  if (text::IsBlank(convId) && conv_item::specialConvId(convType).empty()) return {};
  return conv_ext::convExtRecordIdOf(inst, conv_ops::conversationIDForPath(inst, spaceId, convType, convId));
}

ConvAnswer answerOf(const errs::Error& err) {
  if (err) return Unexpected(err);
  return conv_ops::okAnswer();
}

ConvAnswer getConfigStep(const ConvCallScope& s) {
  auto p = decodeParams<vymodel::ConvUniqueModel>(s, "ConvGetTranslateConfig");
  if (!p) return Unexpected(p.error());
  // The same lock covers a change's record and row writes, so the row is not read between those
  // two steps. It stays in scope until the configuration is returned.
  auto lock = conv_ext::lockConvExtConfig(recordOf(s.inst.get(), p->spaceId, p->convType, p->convId));
  const auto settings = loadTranslateExtFromLocalConv(*s.inst, s.ctx, p->convType, p->convId);
  // The defaults and stored settings must be in place before applyAccountTranslateFields, which
  // looks up names for the languages chosen here.
  Config config = buildTranslateConfigFromExt(&*p, settings);
  // The strong pointer keeps the core alive while the catalog is read.
  const core::CorePtr core = s.core.lock();
  applyAccountTranslateFields(core.get(), &config, p->spaceId);
  return config;
}

// Shared by both directions, with `recv` choosing the keys and the language resolver. Enabling
// receive with "en" resolved gives {"recvTransSwitch": true, "recvTransMyLang": "en"}; disabling
// it with "hide" gives {"recvTransSwitch": false, "transCloseType": "hide"}.
ConvAnswer setSwitchStep(const ConvCallScope& s, std::string_view name, bool recv) {
  auto p = decodeParams<SetTranslateSwitchParam>(s, name);
  if (!p) return Unexpected(p.error());
  const auto key = uniqueFromTranslateParam(s, *p);
  const core::CorePtr core = s.core.lock();
  nlohmann::json patch{{std::string(recv ? kRecvTransSwitch : kSendTransSwitch), p->isEnable}};
  if (p->isEnable) {
    const std::string lang = recv ? msg_translate::resolveRecvTranslateLangOnEnable(core.get(), &key, p->myLang)
                                  : msg_translate::resolveSendTranslateLangOnEnable(core.get(), &key, p->myLang);
    // When no language is resolved the key is left out, so the patch does not overwrite a stored
    // language with empty text.
    if (!lang.empty()) patch[std::string(recv ? kRecvTransMyLang : kSendTransMyLang)] = lang;
  } else if (recv && !p->actTypeStr.empty()) {
    // Kept as the host's text; parseTransCloseActionType turns it into a number only when the
    // configuration is built.
    patch[std::string(kTransCloseType)] = p->actTypeStr;
  }
  return answerOf(convPatchTranslate(s.inst, s.ctx, s.tId, key, patch));
}

ConvAnswer setRecvSwitchStep(const ConvCallScope& s) { return setSwitchStep(s, "ConvSetRecvTranslateSwitch", true); }
ConvAnswer setSendSwitchStep(const ConvCallScope& s) { return setSwitchStep(s, "ConvSetSendTranslateSwitch", false); }

// The language selections' shared body: the given language, else the space's choice; 50110 when
// the space has no languages to choose from.
ConvAnswer convSetTranslateConfig(const ConvCallScope& s, std::string_view name, std::string_view settingsKey,
                                  std::string_view fallback) {
  auto p = decodeParams<SetTranslateLangSelectParam>(s, name);
  if (!p) return Unexpected(p.error());
  const core::CorePtr core = s.core.lock();
  std::string lang = text::Trimmed(p->myLang);
  if (lang.empty()) {
    // The settings key also decides the picker: the receive key asks for a receive language, the
    // send key for a destination language.
    lang = settingsKey == kRecvTransMyLang ? msg_translate::pickTranslateRecvLang(core.get(), fallback)
                                           : msg_translate::pickTranslateDestLang(core.get(), fallback);
  }
  // Checked before a patch exists, so an empty language is not stored as a selection.
  if (lang.empty()) return Unexpected(errcode::NewArgs());
  return answerOf(convPatchTranslate(s.inst, s.ctx, s.tId, uniqueFromTranslateParam(s, *p),
                                     nlohmann::json{{std::string(settingsKey), lang}}));
}

ConvAnswer setRecvLangStep(const ConvCallScope& s) {
  return convSetTranslateConfig(s, "ConvSetRecvTranslateLangSelect", kRecvTransMyLang, "");
}
ConvAnswer setSendLangStep(const ConvCallScope& s) {
  return convSetTranslateConfig(s, "ConvSetSendTranslateLangSelect", kSendTransMyLang, "");
}

}  // namespace

// Applies one patch to the three places under one lock. Only the record's write can stop the
// sequence; the row's update returns no result, so the platform is still told when the row could
// not be written.
errs::Error convPatchTranslate(const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx,
                               const std::string& tId, const vymodel::ConvUniqueModel& key,
                               const nlohmann::json& patch) {
  if (!inst) return errs::Error(errcode::New(errcode::kConvGone));
  const auto id = recordOf(inst.get(), key.spaceId, key.convType, key.convId);
  // Checked before locking, so no lock is requested for a blank record id.
  if (id.blank()) return errs::Error(errcode::New(errcode::kConvGone));
  // Taken before the row's own read-modify-write, never inside it.
  auto lock = conv_ext::lockConvExtConfig(id);
  // The second member of the result is the error; returning here leaves the row and the platform
  // untouched.
  if (auto err = conv_ext::patchConvExtConfig(id, patch).second) return err;
  // Receives the patch and not the merged record, because the row merges it into its own stored
  // text.
  persistTranslateExtToLocalConv(*inst, ctx, key.convType, key.convId, patch);
  // The lock is still held during this call and is released on return, after the platform's result
  // is known.
  return conv_ext::syncConvExtConfigToPlatform(inst, tId, key, patch);
}

PC_CONV_CALL_DEFINE(ConvGetTranslateConfig, CallSpace::kRequired, getConfigStep)
PC_CONV_CALL_DEFINE(ConvSetRecvTranslateSwitch, CallSpace::kRequired, setRecvSwitchStep)
PC_CONV_CALL_DEFINE(ConvSetSendTranslateSwitch, CallSpace::kRequired, setSendSwitchStep)

// The selections' guard carries the name of their shared body.
void ConvSetRecvTranslateLangSelect(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb) {
  // Both selections give the frame this shared name, while the step passes the host call's own
  // name for parameter failures.
  conv_ops::runConvCall(c, "convSetTranslateConfig", CallSpace::kRequired, params, tId, cb, &setRecvLangStep);
}
void ConvSetSendTranslateLangSelect(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb) {
  conv_ops::runConvCall(c, "convSetTranslateConfig", CallSpace::kRequired, params, tId, cb, &setSendLangStep);
}

}  // namespace pc::api_impl::conv_translate
