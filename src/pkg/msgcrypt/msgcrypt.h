// Message content encryption: the content of a wire message is AES-256-CBC encrypted under a key
// derived from a deployment-wide secret and the conversation's identifiers, then Base64-encoded.
// Every peer holding the deployment secret can derive the same key; this protects content in
// transit and at rest on the server only as far as that secret stays private.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "protocol/sdkws/sdkws.h"
#include "tools/errs/errs.h"

namespace pc::msgcrypt {

// Where the deployment message secret is read from: the application configuration's (pc::config)
// until a source is installed. A null source reads empty, so every operation fails with
// "msgSecret empty" instead of using a built-in key.
using SecretSource = std::function<std::string()>;
void SetMsgSecretSource(SecretSource source);

// pc::config::ResolveMsgSecret over the secret read as above.
std::string ResolveMsgSecret(std::string_view override);

// Encrypts msg->Content in place and sets Crypt to 1. The override (a conversation's hash share)
// replaces the message secret when not blank.
errs::Error EncryptMsgData(protocol::sdkws::MsgData* msg, std::string_view override);

// For Crypt 1: replaces Content by the plain content and sets Crypt to 0; on failure the message is
// left as it was. Missing message or Crypt 0: nothing to do. A wrong length and a bad padding are
// reported alike (DecryptFailed()).
errs::Error DecryptMsgData(protocol::sdkws::MsgData* msg, std::string_view override);

// The one error of a ciphertext that does not decrypt under the derived key.
const errs::Error& DecryptFailed();

// A conversation's stored latest-message JSON with its content decrypted (content "" when that
// fails) and crypt 0; text that is not an encrypted message comes back trimmed. Never fails;
// integers of the object are kept exact.
std::string DecryptLastMessageJSON(std::string_view text, std::string_view override);

}  // namespace pc::msgcrypt
