#include "compat/logutil/sanitize.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "compat/logutil/address_secrets.h"
#include "compat/logutil/bounded_json.h"
#include "compat/logutil/doc_log_form.h"
#include "compat/logutil/lenient_json.h"
#include "compat/logutil/text_mask.h"
#include "tools/jsonx/doc.h"
#include "vylog/formatter.h"

namespace pc::logutil {
namespace {

// Nesting deeper than this is logged as plain text: encoding recurses once per level.
constexpr int kMaxJSONDepth = static_cast<int>(jsonx::kMaxDepth);

// Passwords, tokens and one-time codes, the platform's session secrets of a sign-in (the encrypted
// refresh credential, the ids that stand for a second-factor session, a trusted device's
// confirmation, a factor-management session, a password reset's session and identity proofs, and
// the proofs of an account change), a conversation's hash share, the key of its message contents,
// the device's push registration identifier, and the credentials of HTTP request headers.
constexpr std::string_view kSensitiveKeys[] = {
    "password",       "accessToken",    "token",           "refreshToken", "oldPassword", "newPassword",
    "code",           "emailCode",      "totpCode",        "share",        "mfaTicket",   "mfaSessionId",
    "sessionId",      "smsCode",        "hashShare",       "resetSessionId", "firstSessionId",
    "secondSessionId", "regId",       "confirmId",     "bizSessionId",
    // Second-factor management: the authenticator secret, its URI and every change session.
    "secret",         "otpauthUri",     "otpauthUrl",      "bindSessionId", "unbindSessionId",
    "rebindSessionId", "verifySessionId", "newTotpVerifySessionId", "newEmailVerifySessionId",
    // Account changes: the identity proof and the new address's proof.
    "identitySessionId", "newEmailSessionId",
    // Request headers a host hands over: bearer tokens, session cookies and proxy credentials.
    "authorization", "cookie", "proxy-authorization",
    // The object store's signed part upload address: whoever holds it may write the part.
    "uploadUrl",
    // The object detail's signed part download addresses: whoever holds them may read the parts.
    "publicDownloadUrls",
    // A signed download address answered for an uploaded avatar or log archive.
    "fileUrl",
    // A multipart upload's signing data: the signed address with its query and headers.
    "sign",
    // The platform's access token as the long connection's address and the request header carry it,
    // and the identity proof a real-name page is opened with.
    "atk", "identifyToken",
    // The temporary credential of the cloud log service.
    "accessKeyId", "accessKeySecret", "securityToken",
    // The push service's token of this device.
    "fcmToken",
    // A space activation code: whoever holds it may redeem it.
    "redeemCode",
    // The signing and content secrets of the embedded configuration.
    "hmacSecret", "hmacSecret2", "msgSecret", "fileSecret",
#ifdef PC_LOGUTIL_EXTRA_SENSITIVE_KEY
    // A test build adds one key to show that every check follows this list.
    PC_LOGUTIL_EXTRA_SENSITIVE_KEY,
#endif
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Withheld(size_t bytes) { return "[withheld: " + std::to_string(bytes) + " bytes]"; }

}  // namespace

std::span<const std::string_view> SensitiveKeys() { return kSensitiveKeys; }

std::string CutPayload(std::string text) {
  if (text.size() <= kMaxPayloadLogBytes) return text;
  text.resize(kMaxPayloadLogBytes);
  text += kTruncatedMark;
  return text;
}

// Strings inside a JSON body may carry form data, JSON of their own or a signed address.
void MaskEmbeddedPairs(std::string& text) {
  if (HoldsAddress(text)) {
    std::string masked;
    if (MaskAddressSecrets(text, masked)) text = std::move(masked);
  }
  if (!MentionsSensitiveKey(text)) return;
  text = MaskSensitivePairs(text, text.size()).text;
}

bool isSensitiveKey(std::string_view key) {
  key = Trim(key);
  for (auto k : kSensitiveKeys) {
    if (EqualsFold(key, k)) return true;
  }
  return false;
}

namespace {

// `trimmed` is trimmed and repaired, not empty.
std::string SanitizeRepaired(std::string_view trimmed) {
  // Only a prefix survives the cut: decode only what can reach it, with sensitive members masked
  // as they are read, and stop encoding once the prefix is long enough.
  if (auto value = DecodeBounded(trimmed, kMaxPayloadLogBytes, kMaxJSONDepth, isSensitiveKey, kMask,
                                 MaskEmbeddedPairs)) {
    std::string out;
    if (!vylog::AppendJSON(out, *value, kMaxPayloadLogBytes)) return CutPayload(std::move(out));
  }
  // Not JSON we can walk: mask the pairs found in the text, or log its length alone when a
  // sensitive key shows without a value that could be masked.
  MaskedText masked = MaskSensitivePairs(trimmed, kMaxPayloadLogBytes);
  if (masked.exposed) return Withheld(trimmed.size());
  if (HoldsAddress(masked.text)) {
    std::string addressesMasked;
    if (MaskAddressSecrets(masked.text, addressesMasked)) masked.text = std::move(addressesMasked);
  }
  return CutPayload(std::move(masked.text));
}

std::string Sanitized(std::string_view text, bool fromSpans) {
  std::string repaired;
  const std::string_view trimmed = RepairForJSON(Trim(text), repaired);
  if (trimmed.empty()) return {};
  // A body is written from its parsed spans where they show what decoding it would give;
  // the rest (and any text that is not one JSON value) takes the decoding path.
  if (fromSpans) {
    if (auto form = DocLogForm(trimmed)) return std::move(*form);
  }
  return SanitizeRepaired(trimmed);
}

}  // namespace

std::string SanitizePayload(std::string_view text) { return Sanitized(text, true); }

std::string SanitizeByDecoding(std::string_view text) { return Sanitized(text, false); }

}  // namespace pc::logutil
