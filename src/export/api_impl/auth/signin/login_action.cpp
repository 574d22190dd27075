/*
 * Turns the platform's login answer into an action, either a completed login with its tokens or a
 * demand for a second factor, and the action into JSON text. convertPlatformLoginDataToAction
 * decodes the answer into a struct, settles the action's name and passes the fields to one of two
 * builders. marshalLoginActionForApp removes the session ids from its output, so
 * extractMfaRequiredFromAction needs the action itself, not that text. The JSON type keeps
 * insertion order, so the order of assignments in the builders is the order of keys in the text.
 * No state is kept between calls.
 */
#include "export/api_impl/auth/signin/login_action.h"

#include "compat/errcode/errcode.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {
namespace {

using OJ = nlohmann::ordered_json;

// Names the kind of the wrong value and not the value, so a token or password does not end up in
// the message. A number under "email" gives "json: cannot unmarshal number into field email of
// type string".
errs::Error decodeError(std::string_view field, std::string_view want, const OJ& got) {
  return errs::New("json: cannot unmarshal " + std::string(got.type_name()) + " into field " + std::string(field) +
                   " of type " + std::string(want));
}

// A text member: absent or null leaves it empty; another kind is a decoding error.
errs::Error readText(const OJ& o, const char* key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  if (!it->is_string()) return decodeError(key, "string", *it);
  *out = it->get<std::string>();
  return nullptr;
}

// Absent or null keeps the value `out` already has, so callers set the default beforehand. The
// number 1 or the text "true" is refused, not converted.
errs::Error readBool(const OJ& o, const char* key, bool* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  if (!it->is_boolean()) return decodeError(key, "bool", *it);
  *out = it->get<bool>();
  return nullptr;
}

// The parsed object of a JSON text; the decoding error for anything else (null gives an empty object).
std::expected<OJ, errs::Error> parseObject(std::string_view text, std::string_view what) {
  OJ j = jsonx::ParseTree<OJ>(text);
  // Has to precede the kind tests: a failed parse is neither null nor an object and would
  // otherwise be reported as a value of kind "discarded".
  if (j.is_discarded()) return std::unexpected(errs::New("invalid character in " + std::string(what) + " JSON"));
  if (j.is_null()) return OJ::object();
  if (!j.is_object()) {
    return std::unexpected(errs::New("json: cannot unmarshal " + std::string(j.type_name()) + " into " +
                                     std::string(what)));
  }
  return j;
}

// The decoded answer; a member the platform leaves out keeps its empty or false default. `account`
// stays raw JSON and is passed on without a check of its kind. `rolePermissions` tells an absent
// list from an empty one, though buildLoginSuccessActionData writes [] for both.
struct PlatformLoginData {
  std::string loginAction, accessToken, refreshToken, accountId;
  OJ account;  // null when absent
  std::optional<std::vector<std::string>> rolePermissions;
  bool restoredFromFrozen = false;
  std::string mfaTicket, primaryEmail, backupEmail, primaryEmailMasked, backupEmailMasked;
  MfaFactors factors;
};

// Stops at the first member of the wrong kind and ignores unknown keys. The members read here are
// checked whatever the action is, so a numeric "mfaTicket" fails even a plain login.
std::expected<PlatformLoginData, errs::Error> decodePlatformLoginData(std::string_view data) {
  auto obj = parseObject(data, "platformLoginData");
  if (!obj) return std::unexpected(obj.error());
  PlatformLoginData d;
  const OJ& o = *obj;
  for (auto [key, field] : {std::pair{"loginAction", &d.loginAction}, std::pair{"accessToken", &d.accessToken},
                            std::pair{"refreshToken", &d.refreshToken}, std::pair{"accountId", &d.accountId},
                            std::pair{"mfaTicket", &d.mfaTicket}, std::pair{"primaryEmail", &d.primaryEmail},
                            std::pair{"backupEmail", &d.backupEmail},
                            std::pair{"primaryEmailMasked", &d.primaryEmailMasked},
                            std::pair{"backupEmailMasked", &d.backupEmailMasked}}) {
    if (auto err = readText(o, key, field)) return std::unexpected(err);
  }
  if (auto err = readBool(o, "restoredFromFrozen", &d.restoredFromFrozen)) return std::unexpected(err);
  // An explicit null is copied as null, which the success builder treats like an absent account.
  if (auto it = o.find("account"); it != o.end()) d.account = *it;
  if (auto it = o.find("role_permissions"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(decodeError("role_permissions", "[]string", *it));
    std::vector<std::string> codes;
    for (const auto& c : *it) {
      // A null list is accepted above, but a null entry inside the list is an error.
      if (!c.is_string()) return std::unexpected(decodeError("role_permissions", "string", c));
      codes.push_back(c.get<std::string>());
    }
    d.rolePermissions = std::move(codes);
  }
  if (auto it = o.find("availableFactors"); it != o.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(decodeError("availableFactors", "object", *it));
    for (auto [key, field] : {std::pair{"trustedDevice", &d.factors.trustedDevice},
                              std::pair{"primaryEmail", &d.factors.primaryEmail},
                              std::pair{"backupEmail", &d.factors.backupEmail}, std::pair{"totp", &d.factors.totp},
                              std::pair{"password", &d.factors.password}}) {
      // A factor that is not named stays false and is not offered. Without "availableFactors" all
      // five stay false, and the second-factor action carries an empty method list.
      if (auto err = readBool(*it, key, field)) return std::unexpected(err);
    }
  }
  return d;
}

OJ emailMethod(std::string_view type, std::string_view address) {
  OJ m = OJ::object();
  const std::string email = text::Trimmed(address);
  // A blank address drops the key altogether, so the host finds no "email" instead of an empty
  // one.
  if (!email.empty()) m["email"] = email;
  m["type"] = std::string(type);
  return m;
}

OJ typeMethod(std::string_view type) { return OJ{{"type", std::string(type)}}; }

}  // namespace

// Only the action's own text is trimmed and upper-cased; `name` is compared as given and must be
// upper-case already. A null action answers false.
bool isAction(const AuthActionResp* action, std::string_view name) {
  return action && text::ToUpperAscii(text::TrimSpace(action->action)) == name;
}

std::expected<PasswordLoginReq, errs::Error> parseAuthLoginByPasswordTaskReq(std::string_view paramsJSON) {
  // An empty text becomes an empty object, so it ends at the blank test below with the argument
  // error and not with a decoding error.
  auto obj = parseObject(paramsJSON.empty() ? std::string_view("{}") : paramsJSON, "authLoginByPasswordTaskReq");
  if (!obj) return std::unexpected(obj.error());
  PasswordLoginReq r;
  for (auto [key, field] : {std::pair{"taskId", &r.taskId}, std::pair{"email", &r.email},
                            std::pair{"password", &r.password}}) {
    if (auto err = readText(*obj, key, field)) return std::unexpected(err);
    *field = text::Trimmed(*field);
  }
  // The password was trimmed as well, just as buildForgetPwdConfirmBody trims a new one. The two
  // must stay alike, or a password reset with outer spaces would be sent differently at login.
  if (r.taskId.empty() || r.email.empty() || r.password.empty()) return std::unexpected(errcode::NewArgs());
  return r;
}

std::expected<std::pair<std::string, std::string>, errs::Error> resolvePlatformLoginIdentity(std::string_view identity) {
  const std::string key = text::ToLowerAscii(text::TrimSpace(identity));
  // An identity without "@" is refused. What passes is trimmed and lower-cased, so " A@B " gives
  // the pair ("email", "a@b").
  if (key.empty() || key.find('@') == std::string::npos) return std::unexpected(errcode::NewArgs());
  return std::pair{std::string("email"), key};
}

// Does not test the tokens; convertPlatformLoginDataToAction refuses blank ones before it calls
// this.
std::expected<OJ, errs::Error> buildLoginSuccessActionData(std::string_view accessToken, std::string_view refreshToken,
                                                           std::string_view accountId, const OJ& account,
                                                           const std::optional<std::vector<std::string>>& rolePermissions) {
  OJ data = OJ::object();
  data["accessToken"] = text::Trimmed(accessToken);
  // A full account wins over the bare id. With neither, the "account" key is left out, while
  // "role_permissions" is written in any case.
  if (!account.is_null()) {
    data["account"] = account;
  } else if (const std::string id = text::Trimmed(accountId); !id.empty()) {
    data["account"] = OJ{{"accountId", id}};
  }
  data["refreshToken"] = text::Trimmed(refreshToken);
  data["role_permissions"] = rolePermissions ? OJ(*rolePermissions) : OJ::array();
  return data;
}

// Prefers the clear address and uses the masked one only when the clear one is empty.
// chooseBackupEmail prefers the other way round: given clear C and masked M, this answers C and
// that one M.
std::string choosePrimaryEmail(std::string_view clear, std::string_view masked) {
  return std::string(!clear.empty() ? clear : masked);
}

std::string chooseBackupEmail(std::string_view clear, std::string_view masked) {
  return std::string(!masked.empty() ? masked : clear);
}

std::expected<OJ, errs::Error> buildMfaRequiredActionDataFromFactors(std::string_view ticket,
                                                                     std::string_view primaryEmail,
                                                                     std::string_view backupEmail,
                                                                     const MfaFactors& f) {
  const std::string id = text::Trimmed(ticket);
  // Without a ticket the action would be useless later on: extractMfaRequiredFromAction answers
  // the same error for a blank "mfaSessionId".
  if (id.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
  OJ methods = OJ::array();
  // The order of these lines is the order in which the host receives the methods. With only
  // primaryEmail and totp set, the list is the "primary_email" entry followed by the "totp" entry.
  if (f.trustedDevice) methods.push_back(typeMethod("trusted_device"));
  if (f.primaryEmail) methods.push_back(emailMethod("primary_email", primaryEmail));
  if (f.backupEmail) methods.push_back(emailMethod("backup_email", backupEmail));
  if (f.totp) methods.push_back(typeMethod("totp"));
  if (f.password) methods.push_back(typeMethod("password"));
  OJ data = OJ::object();
  // The platform's ticket travels under the name "mfaSessionId" from here on, the key that the
  // extracting and marshalling functions below look for.
  data["mfaSessionId"] = id;
  data["verifyMethod"] = std::move(methods);
  return data;
}

std::expected<OJ, errs::Error> buildMfaRequiredActionData(std::string_view ticket, std::string_view primaryEmail,
                                                          std::string_view backupEmail, bool trustedDevice,
                                                          bool primaryEmailFactor, bool backupEmailFactor, bool totp,
                                                          bool password) {
  return buildMfaRequiredActionDataFromFactors(ticket, primaryEmail, backupEmail,
                                               {trustedDevice, primaryEmailFactor, backupEmailFactor, totp, password});
}

std::expected<AuthActionResp, errs::Error> convertPlatformLoginDataToAction(std::string_view data) {
  if (data.empty()) return std::unexpected(errs::New("empty login data"));
  auto d = decodePlatformLoginData(data);
  if (!d) return std::unexpected(d.error());
  std::string action = text::Trimmed(d->loginAction);
  // An answer that names no action but brings an access token counts as a completed login. With
  // accessToken "t" and no refresh token it goes on to the success branch and fails there with the
  // login-token error.
  if (action.empty() && !text::IsBlank(d->accessToken)) action = std::string(kActionLoginSuccess);
  // Upper-casing comes after the default is filled in and before the comparisons, so the
  // platform's spelling may differ in case.
  action = text::ToUpperAscii(action);
  if (action == kActionMfaRequired) {
    auto built = buildMfaRequiredActionDataFromFactors(d->mfaTicket,
                                                       choosePrimaryEmail(d->primaryEmail, d->primaryEmailMasked),
                                                       chooseBackupEmail(d->backupEmail, d->backupEmailMasked),
                                                       d->factors);
    if (!built) return std::unexpected(built.error());
    return AuthActionResp{std::string(kActionMfaRequired), std::move(*built), false};
  }
  if (action == kActionLoginSuccess) {
    // Both tokens are required, also when the platform itself named the action a success.
    if (text::IsBlank(d->accessToken) || text::IsBlank(d->refreshToken)) {
      return std::unexpected(errcode::New(errcode::kLoginToken));
    }
    auto built = buildLoginSuccessActionData(d->accessToken, d->refreshToken, d->accountId, d->account,
                                             d->rolePermissions);
    if (!built) return std::unexpected(built.error());
    return AuthActionResp{std::string(kActionLoginSuccess), std::move(*built), d->restoredFromFrozen};
  }
  // A name that matches neither action is an argument error; no name and no access token together
  // mean task gone.
  if (!action.empty()) return std::unexpected(errcode::NewArgs());
  return std::unexpected(errcode::New(errcode::kTaskGone));
}

std::expected<std::string, errs::Error> marshalAuthActionSuccess(const AuthActionResp* action) {
  if (!action) return std::unexpected(errs::New("nil action"));
  // Removes nothing from what transport::ToJSON gives, in contrast to marshalLoginActionForApp.
  return transport::ToJSON(*action).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, errs::Error> marshalLoginActionForApp(const AuthActionResp* action) {
  if (!action) return std::unexpected(errcode::New(errcode::kTaskGone));
  OJ out = OJ::object();
  out["action"] = action->action;
  const OJ& data = action->actionData;
  if (data.is_object()) {
    // Erasing from a copy leaves the ids in the action, where extractMfaRequiredFromAction still
    // needs them.
    OJ copy = data;
    copy.erase("sessionId");
    copy.erase("mfaSessionId");
    // When the ids were all it held, "actionData" is left out: data of just {"mfaSessionId":"s"}
    // yields a text with "action" alone.
    if (!copy.empty()) out["actionData"] = std::move(copy);
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::pair<std::string, std::string>, errs::Error> extractMfaRequiredFromAction(
    const AuthActionResp* action) {
  if (!action || action->actionData.is_null()) return std::unexpected(errcode::New(errcode::kTaskGone));
  const OJ& data = action->actionData;
  if (!data.is_object()) {
    return std::unexpected(errs::New("json: cannot unmarshal " + std::string(data.type_name()) +
                                     " into mfaRequiredActionData"));
  }
  std::string id;
  // A missing or null id passes this step as "" and becomes task gone below; an id of another kind
  // is a decoding error.
  if (auto err = readText(data, "mfaSessionId", &id)) return std::unexpected(err);
  id = text::Trimmed(id);
  if (id.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
  std::string methods;
  // A missing "verifyMethod" is no error: the second value then stays "". Otherwise it is the list
  // as JSON text, not a parsed tree.
  if (auto it = data.find("verifyMethod"); it != data.end()) methods = it->dump();
  return std::pair{std::move(id), std::move(methods)};
}

std::expected<AuthActionResp, errs::Error> decodeAuthActionEnvelope(const transport::RsimEnvelope* envelope) {
  // A null envelope is refused before its Data is touched; the decoding itself is left to
  // transport::DecodeAuthAction.
  if (!envelope) return std::unexpected(errcode::NewArgs());
  return transport::DecodeAuthAction(envelope->Data);
}

}  // namespace pc::api_impl::signin
