/*
 * Plays the server side of second-factor sign-in, factor changes and password resets from
 * in-memory state. Every route enters through Handle, which records the request, may drop it,
 * checks the token, uses up a scripted answer, and only then runs the route's own handler.
 * Handlers return the data or fill a refusal, and Handle turns either into an envelope. They share
 * tickets, device approvals and open sessions under one mutex, so a start or a ticket must come
 * before the confirmation that consumes it. A completed sign-in hands its new token pair to the
 * token routes.
 */
#include "tools/devnode/mfa_routes.h"

#include <functional>

namespace pc::devnode {
namespace {

// Refusals also travel with HTTP status 200; a client tells them apart only by the envelope's
// "code".
NodeResponse MfaEnvelope(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

// A non-zero code sends no data at all. On success a null data leaves the member out, so a handler
// that wants an empty "data": {} must return an object, not null.
NodeResponse MfaAnswerResponse(const MfaAnswer& a) {
  if (a.code != 0) return MfaEnvelope({{"code", a.code}, {"strCode", a.str_code}, {"message", a.message}});
  nlohmann::json envelope{{"code", 0}};
  if (!a.data.is_null()) envelope["data"] = a.data;
  return MfaEnvelope(envelope);
}

// A body that is no object, a missing key and a value that is no text all read as the empty
// string, so handlers need no type checks. For example {"code": 246810} with a number gives "" and
// fails the comparison with "246810".
std::string MfaBodyText(const nlohmann::json& body, const char* key) {
  auto it = body.is_object() ? body.find(key) : body.end();
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

MfaAnswer MfaWrongCode() { return MfaAnswer::Fail(kMfaCodeIncorrect, "MFA_CODE_INCORRECT", "wrong code"); }

}  // namespace

MfaRoutes::MfaRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  // A path listed here also needs an entry in Handle's handler table or in FactorChange; otherwise
  // its requests end in the 404 refusal.
  const std::pair<const char*, Auth> paths[] = {
      {kMfaLoginConfirmRoutePath, Auth::Optional},       {kMfaEmailSendRoutePath, Auth::Public},
      {kMfaEmailVerifyRoutePath, Auth::Public},          {kMfaTrustedDeviceRequestRoutePath, Auth::Public},
      {kMfaTrustedDeviceStatusRoutePath, Auth::Public},  {kMfaTrustedDeviceVerifyRoutePath, Auth::Optional},
      {kMfaManageEmailSendRoutePath, Auth::Required},    {kMfaManageEmailVerifyRoutePath, Auth::Required},
      {kMfaBindEmailStartRoutePath, Auth::Required},     {kTotpVerifyRoutePath, Auth::Required},
      {kResetPasswordStartRoutePath, Auth::Public},      {kResetPasswordConfirmRoutePath, Auth::Public},
      {kVerifyPasswordRoutePath, Auth::Optional},        {kMfaManageListRoutePath, Auth::Required},
      {kMfaBindTotpStartRoutePath, Auth::Required},      {kMfaBindTotpConfirmRoutePath, Auth::Required},
      {kMfaUnbindTotpStartRoutePath, Auth::Required},    {kMfaUnbindTotpConfirmRoutePath, Auth::Required},
      {kMfaRebindTotpStartRoutePath, Auth::Required},    {kMfaRebindTotpConfirmRoutePath, Auth::Required},
      {kMfaBindEmailConfirmRoutePath, Auth::Required},   {kMfaRebindEmailStartRoutePath, Auth::Required},
      {kMfaRebindEmailConfirmRoutePath, Auth::Required}, {kMfaUnbindEmailStartRoutePath, Auth::Required},
      {kMfaUnbindEmailConfirmRoutePath, Auth::Required},
  };
  for (const auto& [path, auth] : paths) {
    routes.Handle("POST", path, [this, p = std::string(path), a = auth](const NodeRequest& r) { return Handle(p, a, r); });
  }
}

void MfaRoutes::AddTicket(MfaTicketPlan plan) {
  std::lock_guard lk(mu_);
  // std::move is only a cast here, so plan.ticket is still intact when it serves as the key.
  // Adding a known ticket replaces its plan.
  tickets_[plan.ticket] = std::move(plan);
}

void MfaRoutes::SetApproveAfterPolls(int n) {
  std::lock_guard lk(mu_);
  approve_after_ = n;
}

void MfaRoutes::SetManageEmailCode(std::string code) {
  std::lock_guard lk(mu_);
  manage_email_code_ = std::move(code);
}

void MfaRoutes::SetAccountPassword(std::string password) {
  std::lock_guard lk(mu_);
  account_password_ = std::move(password);
}

void MfaRoutes::SetManageListPlan(ManageListPlan plan) {
  std::lock_guard lk(mu_);
  manage_plan_ = std::move(plan);
  // The raw list takes precedence in ManageList, so it is cleared for the new plan to show.
  manage_list_raw_ = nullptr;
}

void MfaRoutes::SetManageList(nlohmann::json data) {
  std::lock_guard lk(mu_);
  manage_list_raw_ = std::move(data);
}

void MfaRoutes::SetFactorStartForm(FactorStartForm form) {
  std::lock_guard lk(mu_);
  start_form_ = form;
}

void MfaRoutes::SetUnreachable(const std::string& path, bool on) {
  std::lock_guard lk(mu_);
  if (on) {
    unreachable_.insert(path);
  } else {
    unreachable_.erase(path);
  }
}

void MfaRoutes::Script(const std::string& path, std::vector<MfaAnswer> answers) {
  std::lock_guard lk(mu_);
  // Replaces whatever is still queued for the path instead of appending; an empty vector brings
  // back the route's own behaviour.
  scripts_[path].assign(answers.begin(), answers.end());
}

std::vector<NodeRequest> MfaRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? std::vector<NodeRequest>{} : it->second;
}

std::vector<NodeRequest> MfaRoutes::AllRequests() const {
  std::lock_guard lk(mu_);
  return all_;
}

NodeResponse MfaRoutes::Handle(const std::string& path, Auth auth, const NodeRequest& req) {
  const auto atk = req.Header("Atk");
  const bool tokenCurrent = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  // Recorded ahead of every exit below, so dropped, refused and scripted requests appear in the
  // logs as well.
  requests_[path].push_back(req);
  all_.push_back(req);
  if (unreachable_.count(path)) {
    NodeResponse dropped;
    dropped.reset = true;
    return dropped;
  }
  // An Optional route lets a request without "Atk" through but refuses a stale one. This stands
  // before the script lookup, so a request refused with 1501 does not use up a scripted answer.
  if ((auth == Auth::Required && !tokenCurrent) || (auth == Auth::Optional && atk && !tokenCurrent)) {
    return MfaAnswerResponse(MfaAnswer::Fail(1501, "TOKEN_EXPIRED", "token expired"));
  }
  if (auto& script = scripts_[path]; !script.empty()) {
    MfaAnswer a = script.front();
    script.pop_front();
    return MfaAnswerResponse(a);
  }
  using Fn = nlohmann::json (MfaRoutes::*)(const nlohmann::json&, MfaAnswer&);
  // Holds only the routes with a handler of their own; the remaining factor changes fall through
  // to FactorChange, which needs the path to tell them apart.
  static const std::map<std::string, Fn> handlers = {
      {kMfaLoginConfirmRoutePath, &MfaRoutes::LoginConfirm},
      {kMfaEmailSendRoutePath, &MfaRoutes::EmailSend},
      {kMfaEmailVerifyRoutePath, &MfaRoutes::EmailVerify},
      {kMfaTrustedDeviceRequestRoutePath, &MfaRoutes::DeviceRequest},
      {kMfaTrustedDeviceStatusRoutePath, &MfaRoutes::DeviceStatus},
      {kMfaTrustedDeviceVerifyRoutePath, &MfaRoutes::DeviceVerify},
      {kMfaManageEmailSendRoutePath, &MfaRoutes::ManageEmailSend},
      {kMfaManageEmailVerifyRoutePath, &MfaRoutes::ManageEmailVerify},
      {kMfaBindEmailStartRoutePath, &MfaRoutes::BindEmailStart},
      {kTotpVerifyRoutePath, &MfaRoutes::TotpVerify},
      {kResetPasswordStartRoutePath, &MfaRoutes::ResetPasswordStart},
      {kResetPasswordConfirmRoutePath, &MfaRoutes::ResetPasswordConfirm},
      {kVerifyPasswordRoutePath, &MfaRoutes::VerifyPassword},
  };
  // With exceptions off, malformed JSON becomes a discarded value, which MfaBodyText reads as
  // having no fields.
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  MfaAnswer refusal;
  auto handler = handlers.find(path);
  nlohmann::json data =
      handler != handlers.end() ? (this->*handler->second)(body, refusal) : FactorChange(path, body, refusal);
  // The refusal wins over the data, so a handler may fill it and still return something.
  if (refusal.code != 0) return MfaAnswerResponse(refusal);
  return MfaAnswerResponse(MfaAnswer::Data(std::move(data)));
}

// The pointer leads into tickets_, so it holds only while mu_ is held and the entry is not erased.
// On an unknown ticket the refusal is already filled and the caller just returns.
const MfaTicketPlan* MfaRoutes::KnownTicket(const nlohmann::json& body, MfaAnswer& refusal) const {
  auto it = tickets_.find(MfaBodyText(body, "mfaTicket"));
  if (it != tickets_.end()) return &it->second;
  refusal = MfaAnswer::Fail(kMfaTicketInvalid, "MFA_TICKET_INVALID", "unknown ticket");
  return nullptr;
}

// Checks one factor against the ticket's plan, then either moves on to a follow-up ticket or
// issues tokens. A failed attempt leaves the ticket in place, so the client can try again with it.
nlohmann::json MfaRoutes::LoginConfirm(const nlohmann::json& body, MfaAnswer& refusal) {
  const MfaTicketPlan* t = KnownTicket(body, refusal);
  if (!t) return nullptr;
  const std::string factor = MfaBodyText(body, "factor");
  const std::string code = MfaBodyText(body, "code");
  // Stays false for a factor name none of the branches knows, which then ends as a wrong code.
  bool accepted = false;
  if (factor == "trusted_device") {
    // Approval is set by DeviceStatus or DeviceVerify, so one of them must have reported
    // "approved" for this ticket first.
    if (!approved_[t->ticket]) {
      refusal = MfaAnswer::Fail(kMfaNotApproved, "TRUSTED_DEVICE_NOT_APPROVED", "not approved");
      return nullptr;
    }
    accepted = true;
  } else if (factor == "primary_email" || factor == "backup_email") {
    accepted = code == t->email_code;
  } else if (factor == "totp") {
    accepted = code == t->totp_code;
  } else if (factor == "password") {
    // Without the emptiness check, a request lacking a password would match a plan that has none,
    // as both read as "".
    accepted = !t->password.empty() && MfaBodyText(body, "password") == t->password;
  }
  if (!accepted) {
    refusal = MfaWrongCode();
    return nullptr;
  }
  // Copied first because the erase destroys the entry t points to. A ticket is spent by its
  // successful confirmation.
  MfaTicketPlan plan = *t;
  tickets_.erase(plan.ticket);
  if (!plan.next_ticket.empty()) {
    MfaTicketPlan next = plan;
    next.ticket = plan.next_ticket;
    // Cleared so that the chain ends after one step. With ticket "A" and next_ticket "B",
    // confirming A answers MFA_REQUIRED with B, and confirming B signs in. Approvals are kept per
    // ticket, so A's does not count for B.
    next.next_ticket.clear();
    tickets_[next.ticket] = next;
    return {{"loginAction", "MFA_REQUIRED"},
            {"mfaTicket", next.ticket},
            {"primaryEmailMasked", "m***@example.com"},
            {"availableFactors", {{"trustedDevice", true}, {"primaryEmail", true}, {"totp", true}, {"password", true}}}};
  }
  const int n = ++tokens_issued_;
  const std::string access = "atk-mfa-" + std::to_string(n);
  const std::string refresh = "rtk-mfa-" + std::to_string(n);
  // Made current before the answer leaves, so the client can use the pair at once on the routes
  // that require a token.
  auth_.SetTokens(access, refresh);
  return {{"loginAction", "LOGIN_SUCCESS"},
          {"accessToken", access},
          {"refreshToken", refresh},
          {"account", plan.account},
          {"role_permissions", nlohmann::json::array()}};
}

// Only checks the ticket; the code to enter is the plan's email_code, and nothing is stored here.
nlohmann::json MfaRoutes::EmailSend(const nlohmann::json& body, MfaAnswer& refusal) {
  if (!KnownTicket(body, refusal)) return nullptr;
  return {{"expireTimeSeconds", 60}, {"emailMasked", "m***@example.com"}};
}

// Neither spends the ticket nor notes the success, because LoginConfirm compares the code again
// itself. After a wrong code the returned object is dropped by Handle.
nlohmann::json MfaRoutes::EmailVerify(const nlohmann::json& body, MfaAnswer& refusal) {
  const MfaTicketPlan* t = KnownTicket(body, refusal);
  if (!t) return nullptr;
  if (MfaBodyText(body, "code") != t->email_code) refusal = MfaWrongCode();
  return nlohmann::json::object();
}

nlohmann::json MfaRoutes::DeviceRequest(const nlohmann::json& body, MfaAnswer& refusal) {
  const MfaTicketPlan* t = KnownTicket(body, refusal);
  if (!t) return nullptr;
  // serial_ is shared by all generated identifiers, so numbers do not repeat across kinds:
  // "confirm-1" may be followed by "bind-2".
  const std::string id = "confirm-" + std::to_string(++serial_);
  device_requests_[id] = {t->ticket, 0, {}};
  return {{"confirmId", id}, {"expireTimeSeconds", 120}, {"correctNumber", 42}, {"trustDeviceNames", {"Desk PC"}}};
}

// Each query counts as a poll, and without a decision the count settles the status. With
// approve_after_ at 2 the first query answers "pending" and the second "approved".
nlohmann::json MfaRoutes::DeviceStatus(const nlohmann::json& body, MfaAnswer& refusal) {
  auto it = device_requests_.find(MfaBodyText(body, "confirmId"));
  if (it == device_requests_.end()) {
    refusal = MfaAnswer::Fail(kMfaConfirmUnknown, "TRUSTED_DEVICE_REQUEST_UNKNOWN", "unknown request");
    return nullptr;
  }
  DeviceRequestState& s = it->second;
  ++s.polls;
  // A decision made through DeviceVerify overrides the poll count, whatever it has reached.
  std::string status = s.decided;
  if (status.empty()) status = s.polls >= approve_after_ ? "approved" : "pending";
  // Noted under the ticket, not the confirmId, since LoginConfirm knows only the ticket.
  if (status == "approved") approved_[s.ticket] = true;
  return {{"status", status}};
}

// Plays the trusted device's side and fixes the status later polls report. An action other than
// "approve" or "reject" stores "pending", which is not empty and so also stops approval by
// polling.
nlohmann::json MfaRoutes::DeviceVerify(const nlohmann::json& body, MfaAnswer& refusal) {
  auto it = device_requests_.find(MfaBodyText(body, "confirmId"));
  if (it == device_requests_.end()) {
    refusal = MfaAnswer::Fail(kMfaConfirmUnknown, "TRUSTED_DEVICE_REQUEST_UNKNOWN", "unknown request");
    return nullptr;
  }
  const std::string action = MfaBodyText(body, "action");
  const std::string status = action == "approve" ? "approved" : action == "reject" ? "rejected" : "pending";
  it->second.decided = status;
  if (status == "approved") approved_[it->second.ticket] = true;
  return {{"status", status}};
}

// The session identifier is only handed out, not stored; ManageEmailVerify judges by the code
// alone.
nlohmann::json MfaRoutes::ManageEmailSend(const nlohmann::json& body, MfaAnswer&) {
  (void)body;
  return {{"sessionId", "manage-" + std::to_string(++serial_)}, {"expireTimeSeconds", 90},
          {"emailMasked", "m***@example.com"}};
}

// The new identifier is not stored either. It can serve as the proof in a factor-change confirm,
// which asks only for a non-empty text.
nlohmann::json MfaRoutes::ManageEmailVerify(const nlohmann::json& body, MfaAnswer& refusal) {
  if (MfaBodyText(body, "code") != manage_email_code_) {
    refusal = MfaWrongCode();
    return nullptr;
  }
  return {{"sessionId", "manage-verified-" + std::to_string(++serial_)}};
}

nlohmann::json MfaRoutes::BindEmailStart(const nlohmann::json& body, MfaAnswer&) {
  (void)body;
  const std::string session = "bind-" + std::to_string(++serial_);
  // Filed with the sessions FactorStart opens, because the matching confirm runs through
  // FactorChange and looks there.
  factor_sessions_[session] = kMfaBindEmailStartRoutePath;
  return {{"bindSessionId", session}, {"expireTimeSeconds", 120}};
}

nlohmann::json MfaRoutes::TotpVerify(const nlohmann::json& body, MfaAnswer& refusal) {
  // Compares with the default of a fresh plan, so codes set on individual tickets have no effect
  // here.
  if (MfaBodyText(body, "code") != MfaTicketPlan{}.totp_code) {
    refusal = MfaWrongCode();
    return nullptr;
  }
  return {{"action", "PASS"}, {"actionData", {{"sessionId", "totp-session-" + std::to_string(++serial_)}}}};
}

nlohmann::json MfaRoutes::ResetPasswordStart(const nlohmann::json& body, MfaAnswer&) {
  (void)body;
  const std::string session = "reset-" + std::to_string(++serial_);
  reset_sessions_[session] = true;
  return {{"resetSessionId", session}, {"expireTimeSeconds", 60}};
}

// The session is checked before the password, and only a success removes it. An empty password can
// thus be corrected within the same session, while repeating a successful confirm gets
// RESET_SESSION_INVALID.
nlohmann::json MfaRoutes::ResetPasswordConfirm(const nlohmann::json& body, MfaAnswer& refusal) {
  if (!reset_sessions_.count(MfaBodyText(body, "resetSessionId"))) {
    refusal = MfaAnswer::Fail(kMfaTicketInvalid, "RESET_SESSION_INVALID", "unknown reset session");
    return nullptr;
  }
  if (MfaBodyText(body, "password").empty()) {
    refusal = MfaWrongCode();
    return nullptr;
  }
  reset_sessions_.erase(MfaBodyText(body, "resetSessionId"));
  return nlohmann::json::object();
}

nlohmann::json MfaRoutes::VerifyPassword(const nlohmann::json& body, MfaAnswer& refusal) {
  if (MfaBodyText(body, "password") != account_password_) {
    refusal = MfaWrongCode();
    return nullptr;
  }
  return {{"sessionId", "pwd-" + std::to_string(++serial_)}};
}

// Serves the overview, the starts and the confirms by comparing the path with two tables that name
// the body fields each route uses.
nlohmann::json MfaRoutes::FactorChange(const std::string& path, const nlohmann::json& body, MfaAnswer& refusal) {
  if (path == kMfaManageListRoutePath) return ManageList();
  struct Start {
    const char* path;
    const char* key;
  };
  // The key is the member the session is returned under, and must match the session_key of the
  // confirm that follows.
  static constexpr Start kStarts[] = {
      {kMfaBindTotpStartRoutePath, "bindSessionId"},     {kMfaUnbindTotpStartRoutePath, "unbindSessionId"},
      {kMfaRebindTotpStartRoutePath, "rebindSessionId"}, {kMfaRebindEmailStartRoutePath, "rebindSessionId"},
      {kMfaUnbindEmailStartRoutePath, "unbindSessionId"},
  };
  for (const auto& start : kStarts) {
    if (path == start.path) return FactorStart(path, start.key);
  }
  struct Confirm {
    const char* path;
    const char* session_key;
    const char* proof_key;
  };
  // proof_key names the field with the result of an earlier identity check; the rebinds call it
  // "verifySessionId", the others "sessionId".
  static constexpr Confirm kConfirms[] = {
      {kMfaBindTotpConfirmRoutePath, "bindSessionId", "sessionId"},
      {kMfaUnbindTotpConfirmRoutePath, "unbindSessionId", "sessionId"},
      {kMfaRebindTotpConfirmRoutePath, "rebindSessionId", "verifySessionId"},
      {kMfaBindEmailConfirmRoutePath, "bindSessionId", "sessionId"},
      {kMfaRebindEmailConfirmRoutePath, "rebindSessionId", "verifySessionId"},
      {kMfaUnbindEmailConfirmRoutePath, "unbindSessionId", "sessionId"},
  };
  for (const auto& confirm : kConfirms) {
    if (path != confirm.path) continue;
    // The e-mail bind may carry the address and its code instead of a session.
    if (path == kMfaBindEmailConfirmRoutePath && !MfaBodyText(body, "email").empty()) {
      // This form needs no session and leaves any open one untouched.
      if (MfaBodyText(body, "code") != manage_email_code_) refusal = MfaWrongCode();
      return nlohmann::json::object();
    }
    const std::string session = MfaBodyText(body, confirm.session_key);
    if (!factor_sessions_.count(session)) {
      refusal = MfaAnswer::Fail(kMfaTicketInvalid, "MFA_SESSION_INVALID", "unknown change session");
      return nullptr;
    }
    // Any non-empty proof will do. A missing one keeps the change session open for another try.
    if (MfaBodyText(body, confirm.proof_key).empty()) {
      refusal = MfaWrongCode();
      return nullptr;
    }
    // A session serves one confirm; sending it again answers MFA_SESSION_INVALID.
    factor_sessions_.erase(session);
    return nlohmann::json::object();
  }
  refusal = MfaAnswer::Fail(404, "NOT_FOUND", "no such route");
  return nullptr;
}

nlohmann::json MfaRoutes::FactorStart(const std::string& path, const char* sessionKey) {
  // The first two letters of the key become the prefix: "bindSessionId" with serial 3 gives
  // "bi-3", "unbindSessionId" gives "un-3".
  const std::string session = std::string(sessionKey).substr(0, 2) + "-" + std::to_string(++serial_);
  factor_sessions_[session] = path;
  nlohmann::json methods = nlohmann::json::array({{{"type", "primary_email"}, {"email", "m***@example.com"}},
                                                  {{"type", "totp"}}});
  // Replaces the regular list with elements of different kinds: a text, an object with capitalised
  // keys, a number, an object whose "type" is blank beside a filled "Type", and null.
  if (start_form_.mixedVerifyMethods) {
    methods = nlohmann::json::array({"primary_email",
                                     {{"Type", "primary_email"}, {"Email", "m***@example.com"}},
                                     7,
                                     {{"type", " "}, {"Type", "totp"}, {"email", ""}},
                                     nullptr});
  }
  nlohmann::json data{{start_form_.sessionUnderSessionId ? "sessionId" : sessionKey, session}, {"verifyMethod", methods}};
  // Only binding or rebinding an authenticator brings a new secret; the unbinds and the e-mail
  // rebind return just the session and the methods.
  if (path == kMfaBindTotpStartRoutePath || path == kMfaRebindTotpStartRoutePath) {
    const nlohmann::json secret = "JBFHX9CSUMMI2IFV";
    const nlohmann::json url = "otpauth://totp/dev:mfa@example.com?secret=JBFHX9CSUMMI2IFV";
    // The nested form applies to the rebind alone, so a first bind stays flat even with
    // nestedBindInfo set. The same session then appears a second time, as "bindSessionId".
    if (path == kMfaRebindTotpStartRoutePath && start_form_.nestedBindInfo) {
      data["newBindInfo"] = {{"bindSessionId", session}, {"secret", secret}, {"otpauthUrl", url}};
    } else {
      data["secret"] = secret;
      data["otpauthUrl"] = url;
    }
  }
  return data;
}

// Raw data goes out as given, without the plan's fields. Otherwise the plan is written in its
// form, and the primary address is added for all forms at the end.
nlohmann::json MfaRoutes::ManageList() const {
  if (!manage_list_raw_.is_null()) return manage_list_raw_;
  const ManageListPlan& p = manage_plan_;
  nlohmann::json data;
  switch (p.form) {
    case ManageListForm::Flat:
    case ManageListForm::FlatTextFlags: {
      // Writes one flag as true/false or as the text "true"/"false"; apart from this the two flat
      // forms are the same.
      auto flag = [&](bool on) { return p.form == ManageListForm::Flat ? nlohmann::json(on) : nlohmann::json(on ? "true" : "false"); };
      data = {{"hasTOTP", flag(p.totp)}, {"hasBackupEmail", flag(p.backupEmail)}};
      if (p.backupEmail) data["backupEmailMasked"] = p.backupEmailMasked;
      break;
    }
    // Here a factor is an object whose status is 1 or 0. With only totp set, canUnbind is true,
    // totpMfa has status 1, and emailMfa has status 0 and no "email".
    case ManageListForm::Nested:
      data = {{"canUnbind", p.totp || p.backupEmail},
              {"totpMfa", {{"status", p.totp ? 1 : 0}}},
              {"emailMfa", p.backupEmail ? nlohmann::json{{"status", 1}, {"email", p.backupEmailMasked}}
                                         : nlohmann::json{{"status", 0}}}};
      break;
  }
  if (!p.primaryEmailMasked.empty()) data["primaryEmailMasked"] = p.primaryEmailMasked;
  return data;
}

}  // namespace pc::devnode
