/*
 * Encrypts and decrypts the content of a wire message in place. Both directions resolve the
 * secret, let deriveKeyIv hash it with the message's identifiers into a key and an initialisation
 * vector, and run AES-CBC, with Base64 as the text form. Nothing about the key travels with the
 * message, so the identifiers and session type must be the same at decryption as they were at
 * encryption. Message fields are written after the last step that can fail.
 */
#include "pkg/msgcrypt/msgcrypt.h"

#include <expected>

#include <fmt/format.h>

#include "compat/pki/appcfg/appcfg.h"
#include "pkg/constant/constant.h"
#include "pkg/msgcrypt/key_material.h"
#include "pkg/msgcrypt/secret_slot.h"
#include "tools/base64/base64.h"
#include "tools/utils/prefix_error.h"
#include "vycrypto/aescbc/aescbc.h"

namespace pc::msgcrypt {

namespace {

constexpr char kSep = '|';

// Never destroyed: engine threads still decrypt pushed messages while the process exits.
SecretSlot& MsgSecretSlot() {
  static auto* slot = new SecretSlot(config::MsgSecret);
  return *slot;
}

std::string MsgSecret() { return MsgSecretSlot().Read(); }

// The key is the SHA-256 of secret, conversation and session type; the IV is the MD5 of secret and
// client message ID. Messages of one conversation thus share a key and differ in IV. A blank
// secret, client message ID or group identifier is an error, as hashing it would give a key that
// is not specific to its owner.
std::expected<KeyIv, errs::Error> deriveKeyIv(std::string_view rawSecret, const std::string& sendID,
                                              const std::string& recvID, const std::string& groupID,
                                              std::string_view rawClientMsgID, int32_t sessionType) {
  WipedString secret(constant::TrimSpace(rawSecret));
  if (secret.str().empty()) return std::unexpected(errs::New("msgSecret empty"));
  const std::string clientMsgID = constant::TrimSpace(rawClientMsgID);
  if (clientMsgID.empty()) return std::unexpected(errs::New("clientMsgId empty"));
  const std::string t = std::to_string(sessionType);

  WipedString input;
  std::string& in = input.str();
  switch (sessionType) {
    case constant::SingleChatType:
    case constant::MemosChatType: {
      // Ordered so that both ends of a single chat derive the same key.
      const std::string_view peer =
          sessionType == constant::SingleChatType ? std::string_view(recvID) : constant::MemosConvKey;
      std::string_view a = sendID;
      std::string_view b = peer;
      // With secret S and type t, u2 writing to u1 and u1 answering u2 both hash "S|u1|u2|t". The
      // comparison is bytewise, so "u10" sorts before "u9".
      if (b < a) std::swap(a, b);
      // Reserving the full length, here with three separators, keeps the appends from
      // reallocating, which would leave an unwiped copy of the secret in freed memory. Adjust the
      // sum when a part is added.
      in.reserve(secret.str().size() + a.size() + b.size() + t.size() + 3);
      in.append(secret.str()).append(1, kSep).append(a).append(1, kSep).append(b).append(1, kSep).append(t);
      break;
    }
    case constant::GroupChatType: {
      std::string g = constant::TrimSpace(groupID);
      // A group message without a group ID is keyed by its receiver ID instead.
      if (g.empty()) g = constant::TrimSpace(recvID);
      if (g.empty()) return std::unexpected(errs::New("group convId empty"));
      in.reserve(secret.str().size() + g.size() + t.size() + 2);
      in.append(secret.str()).append(1, kSep).append(g).append(1, kSep).append(t);
      break;
    }
    default:
      return std::unexpected(errs::New(fmt::format("unsupported sessionType {}", sessionType)));
  }

  WipedString ivInput;
  // Sized in full for the same reason as the key input: the secret must not be left behind by a
  // reallocation.
  ivInput.str().reserve(secret.str().size() + clientMsgID.size() + 1);
  ivInput.str().append(secret.str()).append(1, kSep).append(clientMsgID);

  KeyIv out;
  out.key.str() = Sha256(in);
  out.iv.str() = Md5(ivInput.str());
  return out;
}

}  // namespace

void SetMsgSecretSource(SecretSource source) { MsgSecretSlot().Set(std::move(source)); }

std::string ResolveMsgSecret(std::string_view override) { return config::ResolveSecret(override, MsgSecret); }

const errs::Error& DecryptFailed() {
  static const auto* err = new errs::Error(errs::New("msg content decrypt failed"));
  return *err;
}

errs::Error EncryptMsgData(protocol::sdkws::MsgData* msg, std::string_view override) {
  if (!msg) return errs::New("msg nil");
  WipedString secret(ResolveMsgSecret(override));
  auto keyIv =
      deriveKeyIv(secret.str(), msg->SendID, msg->RecvID, msg->GroupID, msg->ClientMsgID, msg->SessionType);
  if (!keyIv) return keyIv.error();
  // Absent content is encrypted as an empty string, so the message still ends up with ciphertext
  // and Crypt 1.
  const std::string& plain = msg->Content ? *msg->Content : std::string();
  auto cipher = aescbc::Encrypt(plain, keyIv->key.str(), keyIv->iv.str());
  if (!cipher) return cipher.error();
  msg->Content = base64::Encode(*cipher);
  msg->Crypt = 1;
  return nullptr;
}

errs::Error DecryptMsgData(protocol::sdkws::MsgData* msg, std::string_view override) {
  if (!msg || msg->Crypt == 0) return nullptr;
  if (msg->Crypt != 1) return errs::New(fmt::format("unsupported crypt {}", msg->Crypt));
  // Decoding comes before the secret is read, so malformed Base64 is reported as such even when no
  // secret is configured.
  auto cipher = base64::Decode(msg->Content ? *msg->Content : std::string(), {.skip_line_breaks = true});
  if (!cipher) return utils::WrapPrefix("crypt content base64", cipher.error());
  WipedString secret(ResolveMsgSecret(override));
  auto keyIv =
      deriveKeyIv(secret.str(), msg->SendID, msg->RecvID, msg->GroupID, msg->ClientMsgID, msg->SessionType);
  if (!keyIv) return keyIv.error();
  auto plain = aescbc::Decrypt(*cipher, keyIv->key.str(), keyIv->iv.str());
  // Where or why the ciphertext failed is not told: length and padding failures look the same.
  if (!plain) return DecryptFailed();
  msg->Content = std::move(*plain);
  msg->Crypt = 0;
  return nullptr;
}

}  // namespace pc::msgcrypt
