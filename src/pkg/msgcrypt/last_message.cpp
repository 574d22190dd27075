/*
 * Makes a conversation's stored latest-message JSON readable. The text is parsed, its identifiers
 * and content are copied into a temporary MsgData for DecryptMsgData, and the outcome is written
 * back into the same object so that its other fields survive. Input that needs no decryption
 * leaves early as the trimmed original text, not as a re-serialised object.
 */
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "pkg/constant/constant.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "tools/jsonx/jsonx.h"

namespace pc::msgcrypt {

namespace {

// A JSON number as a 32-bit integer, fractions cut toward zero; anything else reads 0. Values
// beyond the range are clamped so that they never wrap onto a meaningful flag.
int32_t Int32Of(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  // is_number_integer is also true for unsigned values, so those are excluded here and get their
  // own branch, where reading them as int64_t cannot turn a huge value negative.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    const int64_t v = it->get<int64_t>();
    return v < lo ? static_cast<int32_t>(lo) : v > hi ? static_cast<int32_t>(hi) : static_cast<int32_t>(v);
  }
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    // For example, a crypt of 4294967296 would wrap to 0 and pass for plain; clamped to
    // 2147483647, it is refused by DecryptMsgData as unsupported.
    return v > static_cast<uint64_t>(hi) ? static_cast<int32_t>(hi) : static_cast<int32_t>(v);
  }
  const double d = std::trunc(it->get<double>());
  // NaN fails both range comparisons below and would reach a cast that is undefined for it.
  if (std::isnan(d)) return 0;
  return d < lo ? static_cast<int32_t>(lo) : d > hi ? static_cast<int32_t>(hi) : static_cast<int32_t>(d);
}

// The trimmed value of the first key holding a non-blank string.
std::string FirstText(const nlohmann::json& obj, const char* key, const char* fallbackKey) {
  for (const char* k : {key, fallbackKey}) {
    auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) continue;
    std::string v = constant::TrimSpace(it->get_ref<const std::string&>());
    if (!v.empty()) return v;
  }
  return {};
}

// Consulted when crypt is 0 or unreadable, to tell plain content from ciphertext that lost its
// flag. Commands, system messages and session types without a key derivation count as plain. So
// does content starting with '{', a character outside the Base64 alphabet.
bool LooksPlain(const nlohmann::json& obj, int32_t sessionType, const std::string& content) {
  if (Int32Of(obj, "msgKind") == constant::MsgKindCommand) return true;
  if (Int32Of(obj, "msgFrom") == constant::SysMsgType) return true;
  if (sessionType != constant::SingleChatType && sessionType != constant::GroupChatType &&
      sessionType != constant::MemosChatType) {
    return true;
  }
  return !content.empty() && content.front() == '{';
}

}  // namespace

std::string DecryptLastMessageJSON(std::string_view text, std::string_view override) {
  const std::string trimmed = constant::TrimSpace(text);
  if (trimmed.empty()) return trimmed;
  jsonx::Doc doc;
  if (doc.Parse(trimmed) || doc.root().kind() != jsonx::Kind::Object) return trimmed;
  // Integers stay exact 64-bit values through this object (sequence numbers exceed 2^53).
  nlohmann::json obj = jsonx::ToNlohmann<nlohmann::json>(doc.root());

  auto contentIt = obj.find("content");
  if (contentIt == obj.end() || !contentIt->is_string()) return trimmed;
  const std::string content = constant::TrimSpace(contentIt->get_ref<const std::string&>());
  if (content.empty()) return trimmed;

  const int32_t sessionType = Int32Of(obj, "sessionType");
  int32_t crypt = Int32Of(obj, "crypt");
  if (crypt == 0) {
    if (LooksPlain(obj, sessionType, content)) return trimmed;
    // Not recognisably plain, so it is treated as encrypted; if that guess is wrong and decryption
    // fails, the content comes back empty.
    crypt = 1;
  }

  protocol::sdkws::MsgData msg;
  msg.ClientMsgID = FirstText(obj, "clientMsgId", "clientMsgID");
  msg.SendID = FirstText(obj, "sendId", "sendID");
  msg.RecvID = FirstText(obj, "recvId", "recvID");
  msg.GroupID = FirstText(obj, "groupId", "groupID");
  msg.SessionType = sessionType;
  msg.Crypt = crypt;
  msg.Content = content;
  const bool ok = DecryptMsgData(&msg, override) == nullptr;

  obj["content"] = ok ? *msg.Content : std::string();
  obj["crypt"] = 0;
  try {
    return jsonx::Dump(obj);
  } catch (const std::exception&) {
  }
  try {
    // If the whole object cannot be serialised, a reduced one with just content and crypt is
    // tried, and after that a fixed literal, so no exception from Dump leaves the function.
    return jsonx::Dump(nlohmann::json{{"content", obj["content"]}, {"crypt", 0}});
  } catch (const std::exception&) {
  }
  return R"({"content":""})";
}

}  // namespace pc::msgcrypt
