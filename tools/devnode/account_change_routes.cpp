/*
 * Plays the server side of changing an email address, changing a password and deleting an account.
 * Each registered POST route leads to Handle, which records the request, checks the token, and
 * then answers from a queued script or, if there is none, from the built-in rules in Behave. Those
 * rules remember mailed addresses and issued proofs, so a new email must be sent a code and
 * verified before it can replace the old one. One mutex guards the request log, scripts, expiry
 * flag and remembered state.
 */
#include "tools/devnode/account_change_routes.h"

namespace pc::devnode {
namespace {

// The HTTP status is 200 even for failures; the outcome is carried by the code field in the body.
NodeResponse ChangeEnvelope(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

// Answers other than Fail start from code 0. They differ in data, which may be a given value,
// absent, null, or a string in place of an object.
NodeResponse ChangeAnswerResponse(const ChangeAnswer& a) {
  nlohmann::json envelope{{"code", 0}};
  switch (a.kind) {
    case ChangeAnswer::Kind::Fail:
      return ChangeEnvelope({{"code", a.code}, {"strCode", a.str_code}, {"message", a.message}});
    case ChangeAnswer::Kind::Data:
      envelope["data"] = a.data;
      break;
    case ChangeAnswer::Kind::NoData:
      break;
    case ChangeAnswer::Kind::Null:
      envelope["data"] = nullptr;
      break;
    case ChangeAnswer::Kind::NotAnObject:
      envelope["data"] = "deleted";
      break;
  }
  return ChangeEnvelope(envelope);
}

// Returns empty text when the body is not an object, the key is absent or its value is not a
// string. Callers can therefore treat all of these like an empty field.
std::string ChangeBodyText(const nlohmann::json& body, const char* key) {
  auto it = body.is_object() ? body.find(key) : body.end();
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ChangeAnswer ChangeWrongCode() { return ChangeAnswer::Fail(10421, "MFA_CODE_INCORRECT", "wrong code"); }
ChangeAnswer ChangeBadProof() { return ChangeAnswer::Fail(kChangeProofInvalid, "PROOF_INVALID", "unknown proof"); }

}  // namespace

// These fixed texts are mixed into answers of routes that issue no proof. They never match a
// new-email proof from Behave, which looks like new-mail-7.
nlohmann::json AccountChangeRoutes::LeakedKeys() {
  return {{"sessionId", "leak-session"},
          {"identitySessionId", "leak-identity"},
          {"newEmailSessionId", "leak-new-email"},
          {"accessToken", "leak-atk"},
          {"refreshToken", "leak-rtk"}};
}

AccountChangeRoutes::AccountChangeRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const char* path :
       {kEmailIdentitySendOtpRoutePath, kEmailIdentityVerifyOtpRoutePath, kEmailIdentityVerifyTotpRoutePath,
        kNewEmailSendOtpRoutePath, kNewEmailVerifyOtpRoutePath, kEmailReplaceRoutePath,
        kPasswordIdentitySendOtpRoutePath, kPasswordIdentityVerifyOtpRoutePath, kPasswordIdentityVerifyTotpRoutePath,
        kChangePasswordRoutePath, kDestroyCheckRoutePath, kDestroyIdentitySendOtpRoutePath,
        kDestroyIdentityVerifyOtpRoutePath, kDestroyIdentityVerifyTotpRoutePath, kDestroyRoutePath}) {
    // The path is copied into the handler as a string. The handler also holds this object, which
    // must live as long as requests can arrive.
    routes.Handle("POST", path, [this, p = std::string(path)](const NodeRequest& r) { return Handle(p, r); });
  }
}

void AccountChangeRoutes::Script(const std::string& path, std::vector<ChangeAnswer> answers) {
  std::lock_guard lk(mu_);
  // Assigning replaces answers still queued for the path. An empty list returns the route to its
  // built-in behaviour.
  scripts_[path].assign(answers.begin(), answers.end());
}

void AccountChangeRoutes::ExpireNext() {
  std::lock_guard lk(mu_);
  // The flag hits the next request on whichever of these routes it arrives, then clears.
  expire_next_ = true;
}

std::vector<NodeRequest> AccountChangeRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  // Matches are copied under the lock, so the caller can read them while further requests come in.
  std::vector<NodeRequest> out;
  for (const auto& r : all_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<NodeRequest> AccountChangeRoutes::AllRequests() const {
  std::lock_guard lk(mu_);
  return all_;
}

NodeResponse AccountChangeRoutes::Handle(const std::string& path, const NodeRequest& req) {
  // The token is checked before mu_ is taken, so the call into auth_ does not run under this
  // object's lock.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  // Recording comes before the checks, so refused requests show up in the log too.
  all_.push_back(req);
  const bool expired = expire_next_ || !tokenOk;
  expire_next_ = false;
  // Returning here leaves the script untouched, so a retry with a current token still gets the
  // first queued answer.
  if (expired) return ChangeAnswerResponse(ChangeAnswer::Fail(1501, "TOKEN_EXPIRED", "token expired"));
  if (auto& script = scripts_[path]; !script.empty()) {
    // The answer is copied before pop_front destroys the queued one.
    ChangeAnswer a = script.front();
    script.pop_front();
    return ChangeAnswerResponse(a);
  }
  // With exceptions off, a malformed body gives a discarded value that is not an object, so its
  // fields read as empty text instead of throwing.
  return ChangeAnswerResponse(Behave(path, nlohmann::json::parse(req.body, nullptr, false)));
}

// Changes the serial number, mailed addresses and proofs without locking, relying on the lock that
// Handle holds.
ChangeAnswer AccountChangeRoutes::Behave(const std::string& path, const nlohmann::json& body) {
  // The number rises with every unscripted request, whatever its route, so issued ids do not
  // repeat but may have gaps.
  const std::string n = std::to_string(++serial_);
  if (path == kEmailIdentitySendOtpRoutePath || path == kPasswordIdentitySendOtpRoutePath ||
      path == kDestroyIdentitySendOtpRoutePath) {
    nlohmann::json data = LeakedKeys();
    data["expireTimeSeconds"] = 60;
    data["emailMasked"] = "u***@example.com";
    return ChangeAnswer::Data(data);
  }
  if (path == kEmailIdentityVerifyOtpRoutePath || path == kPasswordIdentityVerifyOtpRoutePath ||
      path == kDestroyIdentityVerifyOtpRoutePath) {
    if (ChangeBodyText(body, "code") != kIdentityEmailCode) return ChangeWrongCode();
    return ChangeAnswer::Data({{"sessionId", "id-mail-" + n}});
  }
  if (path == kEmailIdentityVerifyTotpRoutePath || path == kPasswordIdentityVerifyTotpRoutePath ||
      path == kDestroyIdentityVerifyTotpRoutePath) {
    if (ChangeBodyText(body, "totpCode") != kTotpCode) return ChangeWrongCode();
    return ChangeAnswer::Data({{"sessionId", "id-totp-" + n}});
  }
  if (path == kNewEmailSendOtpRoutePath) {
    // Verification later accepts only addresses entered here.
    mailed_.insert(ChangeBodyText(body, "email"));
    nlohmann::json data = LeakedKeys();
    data["expireTimeSeconds"] = 60;
    return ChangeAnswer::Data(data);
  }
  if (path == kNewEmailVerifyOtpRoutePath) {
    const std::string email = ChangeBodyText(body, "email");
    // The right code for an address that was never mailed gets the same answer as a wrong code.
    if (!mailed_.count(email) || ChangeBodyText(body, "code") != kNewEmailCode) return ChangeWrongCode();
    const std::string proof = "new-mail-" + n;
    // The proof is tied to the verified address, so it cannot be used to switch to another one.
    new_proofs_[proof] = email;
    return ChangeAnswer::Data({{"sessionId", proof}});
  }
  if (path == kEmailReplaceRoutePath) {
    auto proof = new_proofs_.find(ChangeBodyText(body, "newEmailSessionId"));
    // The comparison with end must come before proof->second is read.
    if (ChangeBodyText(body, "identitySessionId").empty() || proof == new_proofs_.end() ||
        proof->second != ChangeBodyText(body, "email")) {
      return ChangeBadProof();
    }
    // A proof works once: repeating a successful replacement fails, while a refused attempt leaves
    // the proof usable.
    new_proofs_.erase(proof);
    return ChangeAnswer::Data(LeakedKeys());
  }
  if (path == kChangePasswordRoutePath) {
    if (ChangeBodyText(body, "identitySessionId").empty()) return ChangeBadProof();
    if (ChangeBodyText(body, "newPassword").empty()) return ChangeWrongCode();
    return ChangeAnswer::Data(LeakedKeys());
  }
  if (path == kDestroyCheckRoutePath) {
    nlohmann::json data = LeakedKeys();
    data["canDestroy"] = true;
    data["blockers"] = nlohmann::json::array();
    return ChangeAnswer::Data(data);
  }
  if (path == kDestroyRoutePath) {
    // The confirmation must be exactly DESTROY in capitals, and a wrong one gets the same answer
    // as a missing identity proof.
    if (ChangeBodyText(body, "identitySessionId").empty() || ChangeBodyText(body, "confirmText") != "DESTROY") {
      return ChangeBadProof();
    }
    nlohmann::json data = LeakedKeys();
    data["deleted"] = true;
    return ChangeAnswer::Data(data);
  }
  // Each path registered in the constructor has a branch above, so this answers only a path added
  // there without one here.
  return ChangeAnswer::Fail(404, "NOT_FOUND", "no such route");
}

}  // namespace pc::devnode
