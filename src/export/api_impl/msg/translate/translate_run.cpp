/*
 * Runs one translation from source text to finished item. It picks the target language, replaces
 * the protected spans by placeholders, returns early when nothing translatable is left, then
 * checks login and space, sends the request and restores the spans in the answer. Every outcome is
 * an item and not an error, and a failed one still carries the original text. A refusal for lack
 * of permission also clears the languages held for the space.
 */
#include "export/api_impl/msg/translate/translate_run.h"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "compat/pki/deploy_settings.h"
#include "compat/platform/transport/http_error.h"
#include "compat/res/emoji/emoji.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_placeholders.h"
#include "export/api_impl/msg/translate/translate_seams.h"
#include "export/api_impl/msg/translate/utf16_text.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_translate {
namespace {

constexpr const char* kModule = "msg_translate";
constexpr size_t kLoggedTextChars = 120;

std::vector<std::string> emojiTags() {
  auto infos = res::GetEmojiInfos();
  return infos ? infos->list : std::vector<std::string>{};
}

// The first `limit` characters, "..." added when the text is longer.
std::string cutForLog(std::string_view text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    // Tested before the next character is decoded, so a text of exactly `limit` characters gets no
    // dots: with limit 3, "abc" stays whole and "abcd" becomes "abc...". Stepping by decoded
    // characters avoids cutting through a UTF-8 sequence.
    if (chars == limit) return std::string(text.substr(0, i)) + "...";
    size_t len = 0;
    (void)jsonx::utf8::Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, &len);
    i += len;
    ++chars;
  }
  return std::string(text);
}

// Changes only the status and message, so whatever the item already holds, such as the original
// text and the chosen language, reaches the host.
vymodel::TranslateItem failed(vymodel::TranslateItem item, std::string_view why) {
  item.status = kTranslateFailed;
  item.errMsg = std::string(why);
  return item;
}

// The failure text of a platform call: the platform's own message when it gave one.
std::string platformFailureText(const errs::Error& err) {
  if (auto he = transport::AsHTTPError(err); he && !text::IsBlank(he->Message)) return he->Message;
  return errs::Text(err);
}

}  // namespace

vymodel::TranslateItem runTranslateText(const core::Core& c, std::string_view tId, std::string_view scene,
                                        const std::string& text, const std::string& atListText,
                                        std::string_view requestedLang, std::string_view spaceId) {
  vymodel::TranslateItem item;
  // The item starts as a success that returns the source unchanged. The early returns below depend
  // on this: they hand it back as it is or mark it failed.
  item.status = kTranslateDone;
  item.text = text;
  item.originText = text;
  item.atAccountInfoList = atListText;

  std::string destLang = pickTranslateDestLang(&c, requestedLang);
  // An empty choice means the catalog offers no language, which is reported as missing permission
  // before any request is made.
  if (destLang.empty()) {
    c.LogI(tId, kModule, "msg-tr- scene=%s skip reason=no_translate_langs", scene);
    return failed(std::move(item), kErrNoPermission);
  }
  item.showLang = destLang;
  item.destLang = destLang;

  const auto spans = collectTranslateSpans(text, atListText, emojiTags());
  c.LogD(tId, kModule, "msg-tr- scene=%s collect %s", scene, summarizeTranslateSpans(spans));
  const RewrittenText rewritten = rewriteTranslatePlaceholders(text, spans);
  // Built from the rewritten text, so its positions fit the "text" field sent below and not the
  // user's original.
  const auto ignore = buildPlaceholderIgnoreList(rewritten.text, rewritten.table);
  const int64_t textUnits = utf16Length(rewritten.text);
  c.LogI(tId, kModule, "msg-tr- scene=%s rewrite ph=%d textLen=%d", scene, rewritten.table.size(), textUnits);
  // The user's words stay out of the logs of released builds.
  if (pki::IsDevelopmentBuild()) {
    c.LogD(tId, kModule, "msg-tr- scene=%s rewrite srcText=%s", scene, cutForLog(rewritten.text, kLoggedTextChars));
  }

  // Comes before the login and space checks: a text of only links, mentions or digits succeeds
  // with its original wording even without a session or a space.
  if (shouldSkipTranslate(rewritten.text)) {
    c.LogI(tId, kModule, "msg-tr- scene=%s skip reason=all_ignore", scene);
    return item;
  }
  auto host = core_platform_host::hostOf(c.Inst());
  // Without a live token the request is not attempted, and the host gets the login failure instead
  // of a transport error.
  if (!host || platform_session::liveAccessToken(host.get()).empty()) return failed(std::move(item), kErrNotLoggedIn);
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) return failed(std::move(item), kErrSpaceRequired);

  nlohmann::json body{{"spaceId", space}, {"text", rewritten.text}, {"destLang", destLang}, {"tId", std::string(tId)}};
  if (!ignore.empty()) body["ignoreList"] = ignoreListJSON(ignore);
  c.LogI(tId, kModule, "msg-tr- scene=%s request destLang=%s textLen=%d ph=%d", scene, destLang, textUnits,
         rewritten.table.size());
  const auto ctx = guard::instCtx(c.Inst().get(), tId);
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, host.get(), tId, "POST", kTranslatePath, body);
  if (!data) {
    const std::string why = platformFailureText(data.error());
    auto he = transport::AsHTTPError(data.error());
    // Only this code clears the languages. Other failures, such as a network error, leave them in
    // place so that a later attempt can still choose one.
    if (he && he->Code == kNoTranslatePermissionCode) clearTranslatePermission(c);
    c.LogW(tId, kModule, "msg-tr- scene=%s platform err=%v detail=%s", scene, data.error(), why);
    return failed(std::move(item), why);
  }

  const PlatformTranslateData answer = parsePlatformTranslateData(*data);
  // The service has the last word on the target, and its code replaces the one requested. If it
  // names none, the requested code stays, so destLang is not empty from here on.
  if (!answer.destLang.empty()) destLang = answer.destLang;
  c.LogI(tId, kModule, "msg-tr- scene=%s response srcLang=%s destLang=%s resultLen=%d", scene, answer.srcLang,
         destLang, utf16Length(answer.result));
  item.showLang = destLang;
  item.destLang = destLang;
  if (!text::IsBlank(answer.result)) {
    // Must use the table from this call's rewrite, since the numbers in the answer mean nothing
    // without it. The mention list is replaced too, because the positions in the original one do
    // not fit the translated text.
    RestoredTranslation restored = restoreTranslateResult(answer.result, rewritten.table);
    item.text = std::move(restored.text);
    item.atAccountInfoList = std::move(restored.atAccountInfoList);
    item.srcLang = answer.srcLang;
    c.LogI(tId, kModule, "msg-tr- scene=%s restore leftover=%v", scene, restored.leftovers);
    return item;
  }
  // An empty result is fine when source and target are the same, as with "en-US" for both: the
  // original text is returned as done. An answer that did not decode has an empty srcLang, which
  // differs from destLang, and so ends in the failure below.
  if (answer.srcLang == destLang) {
    item.srcLang = answer.srcLang;
    c.LogI(tId, kModule, "msg-tr- scene=%s same_lang empty result as success", scene);
    return item;
  }
  c.LogW(tId, kModule, "msg-tr- scene=%s platform empty result", scene);
  return failed(std::move(item), kErrResultEmpty);
}

bool isAllIgnoreText(const std::string& text, const std::string& atListText) {
  const auto spans = collectTranslateSpans(text, atListText, emojiTags());
  // Takes the same steps as runTranslateText up to its skip test, so both agree on which texts
  // need no translation. No language, login or space is involved.
  return shouldSkipTranslate(rewriteTranslatePlaceholders(text, spans).text);
}

void clearTranslatePermission(const core::Core& c) {
  core::CoreInstance* inst = core::InstOf(&c);
  if (!inst) return;
  std::string space;
  {
    // The id is copied in its own scope, so the lock is released before the calls below run.
    std::shared_lock lock(inst->mu);
    space = text::Trimmed(inst->spaceId);
  }
  clearSpaceTranslateLangs(*inst, space);
  // The instance's languages are cleared even without a space id, but the joined-space record
  // needs the id to be found. The empty list passed below replaces that member's languages.
  if (space.empty()) return;
  const core_ops::JoinedSlot slot = core_ops::joinedSpaceSlotOf(inst);
  patchJoinedSpaceMemberTranslateLangs(slot.nodeId, slot.accountId, space, {});
}

}  // namespace pc::api_impl::msg_translate
