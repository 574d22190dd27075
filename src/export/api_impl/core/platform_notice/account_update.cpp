/*
 * Applies a pushed account-update notice to the core instance. The payload may hold a space member
 * part, an account part or both; each is encoded back to text, parsed by the instance's own
 * readers and dropped unless it names the signed-in account. The member part updates the space's
 * translate languages and the member's face, while the account part updates the account record,
 * can store role permissions and can emit a ban event. The account part carries a sequence number
 * taken before either part is applied.
 */
#include "export/api_impl/core/platform_notice/account_update.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/instance/account/member_face_json.h"
#include "export/api_impl/core/instance/account/role_permissions.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/platform_notice/member_face_seams.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::platform_notice {
namespace {

using ccontext::TrimSpace;
using nlohmann::json;

constexpr std::string_view kAccountUpdatePhase = "ws2006_account_update";

// The member is present with a value other than null.
const json* presentMember(const json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() || it->is_null() ? nullptr : &*it;
}

// The strict handler throws on text that is not valid UTF-8, and that becomes an empty result. The
// callers treat empty as nothing to apply, so one bad string drops the part instead of letting an
// exception escape.
template <class Json>
std::string encodeNoticeJSON(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return {};
  }
}

// A notice part about another account than the signed-in one is not ours to store.
bool namesSignedInAccount(const CoreInstancePtr& inst, const std::string& accountId, std::string_view part) {
  const std::string self = TrimSpace(inst->loginUserID());
  // While no account is signed in the id is empty and every part is dropped, even one whose own id
  // is empty too.
  if (!self.empty() && TrimSpace(accountId) == self) return true;
  inst->LogW("", "platform_notice", "accountExtProp WS2006 %v of another account dropped accountId=%v self=%v", part,
             accountId, self);
  return false;
}

}  // namespace

void applyAccountUpdate(const CoreInstancePtr& inst, const std::string& spaceId, const json& payload) {
  const bool hasMember = presentMember(payload, "spaceMember") != nullptr;
  const bool hasAccount = presentMember(payload, "account") != nullptr;
  // The account part is ordered against fetches from here, the start of its task.
  const uint64_t seq = hasAccount ? inst->beginAccountRecord() : 0;
  if (hasMember) applySpaceMemberNotify(inst, spaceId, payload);
  if (hasAccount) applyAccountNotify(inst, payload, seq);
  if (!hasMember && !hasAccount) {
    inst->LogW("", "platform_notice", "accountExtProp WS2006 account_update missing account payload tag=%v phase=%v",
               "accountExtProp", kAccountUpdatePhase);
  }
}

void applySpaceMemberNotify(const CoreInstancePtr& inst, const std::string& spaceId, const json& payload) {
  const json* member = presentMember(payload, "spaceMember");
  if (!inst || !member) return;
  const std::string bytes = encodeNoticeJSON(*member);
  if (bytes.empty()) return;
  auto face = core::parseSpaceMemberFaceJSON(bytes);
  if (!face) {
    inst->LogW("", "platform_notice", "accountExtProp WS2006 parse spaceMember failed err=%v spaceId=%v", face.error(),
               spaceId);
    return;
  }
  // The account id is known only after parsing, so this check comes here and must stay ahead of
  // the first write below.
  if (!namesSignedInAccount(inst, face->accountId, "spaceMember")) return;
  // The languages are read from the whole payload, not from the member part.
  const std::vector<core::TranslateLang> langs = parseTranslateLangsFromPayload(*inst, payload);
  setSpaceTranslateLangs(*inst, spaceId, langs);
  core::warmProviderCache(guard::instCtx(inst.get(), ""), inst, "");
  // Read once, so the face edit and the language edit address the same node even if the selection
  // changes between them.
  const std::string nodeId = inst->selectNodeId();
  joined_space::patchJoinedSpaceMemberFace(nodeId, face->accountId, spaceId, face->nickname, face->avatar);
  applyVisibleMemberFace(*inst, spaceId, face->accountId, face->nickname, face->avatar, face->version, true);
  patchJoinedSpaceMemberTranslateLangs(*inst, nodeId, face->accountId, spaceId, langs);
}

// `recordSeq` must come from beginAccountRecord at the start of the task; a number taken later
// would misplace this notice among the fetches.
void applyAccountNotify(const CoreInstancePtr& inst, const json& payload, uint64_t recordSeq) {
  if (!inst) return;
  auto cache = parsePushedAccountInfo(accountJSONFromUpdatePayload(payload));
  if (!cache) {
    inst->LogW("", "platform_notice", "accountExtProp WS2006 parse account failed err=%v tag=%v phase=%v",
               cache.error(), "accountExtProp", kAccountUpdatePhase);
    return;
  }
  if (!namesSignedInAccount(inst, cache->Info.accountId, "account")) return;
  // Comes before the record is applied and before the ban event is built, as both use this same
  // cache object.
  core::resolveAccountCacheAvatar(guard::instCtx(inst.get(), ""), inst, "", *cache);
  // The role write is passed as a callback that captures locals by reference, so it must not be
  // kept beyond this call.
  core::applyFetchedAccount(inst, *cache, recordSeq,
                            [&] { persistMeRoleFromAccountUpdate(inst, cache->Info.accountId, payload); });
  emitAccountBan(inst, core::marshalAccountInfoJSON(cache->Info), payload);
}

void persistMeRoleFromAccountUpdate(const CoreInstancePtr& inst, std::string_view accountId, const json& payload) {
  if (!inst || TrimSpace(accountId).empty() || accountJSONFromUpdatePayload(payload).empty()) return;
  // Sent only: a notice about the account's e-mail must not wipe its permissions.
  auto codes = parseRolePermissionsFromPayload(payload);
  // A missing, null or non-list `role_permissions` stops here and leaves the stored codes alone.
  // An empty list goes on and is stored as no permissions.
  if (!codes) return;
  core::persistAccountRolePermissions(inst.get(), accountId, codes, core::kRoleSourceAccountNotice);
}

// Empty stands for an account part that is absent, null or impossible to encode.
std::string accountJSONFromUpdatePayload(const json& payload) {
  const json* account = presentMember(payload, "account");
  if (!account) return {};
  std::string text = encodeNoticeJSON(*account);
  return text == "null" ? std::string() : text;
}

// Items that are not texts or are blank are skipped: [" a ", "", 3] gives one code, a. A list with
// only such items gives an empty list, not nullopt, and the caller treats the two differently.
std::optional<std::vector<std::string>> parseRolePermissionsFromPayload(const json& payload) {
  const json* list = presentMember(payload, "role_permissions");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> codes;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    std::string code = TrimSpace(item.get<std::string>());
    if (!code.empty()) codes.push_back(std::move(code));
  }
  return codes;
}

std::expected<accountCache, errs::Error> parsePushedAccountInfo(std::string_view bytes) {
  auto cache = core::accountCacheFromLoginAccountJSON(bytes);
  // The parser's own error is replaced, so the caller logs the account-not-found code whatever
  // went wrong.
  if (!cache) return std::unexpected(errcode::New(errcode::kAcctNotFound));
  return *cache;
}

void emitAccountBan(const CoreInstancePtr& inst, const std::string& accountJSON, const json& payload) {
  const json* ban = presentMember(payload, "accountBan");
  // An account update without ban members emits no event from here.
  if (!inst || !ban || !ban->is_object() || ban->empty()) return;
  // The account's members first, then the ban's, as sent.
  auto event = jsonx::ParseTree<nlohmann::ordered_json>(accountJSON);
  // If the account text does not parse to an object, the event is built from the ban's members
  // alone.
  if (!event.is_object()) event = nlohmann::ordered_json::object();
  // A ban member with the name of an account member replaces its value but keeps its place:
  // {"a":1,"b":2} with {"b":3,"c":4} gives {"a":1,"b":3,"c":4}.
  for (const auto& [key, value] : ban->items()) event[key] = value;
  // Erased after the merge, so neither the account's nor the ban's nickname and avatar reach the
  // listener.
  event.erase("nickname");
  event.erase("avatar");
  const std::string data = encodeNoticeJSON(event);
  if (data.empty()) return;
  core::bridgeEmit(*inst, "OnAccountInfoChanged", data);
}

}  // namespace pc::api_impl::platform_notice
