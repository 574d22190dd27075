#include "export/api_impl/conv/item/conv_preview_text.h"

#include "export/api_impl/conv/item/conv_item_fields.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {
namespace {

constexpr size_t kPrefixNameMax = 15;
constexpr size_t kPrefixNameKept = 12;
constexpr int32_t kStatusRevokedBySender = 6;
constexpr int32_t kStatusRevokedByOther = 7;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if (!isContinuationByte(c)) ++n;
  }
  return n;
}

// The first `count` code points of `s`.
std::string_view codePointPrefix(std::string_view s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (isContinuationByte(s[i])) continue;
    if (seen == count) return s.substr(0, i);
    ++seen;
  }
  return s;
}

}  // namespace

std::string flattenLastMsgPreviewNewlines(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string applyConvListSenderPrefix(std::string_view text, const sdk_struct::MsgStruct* msg,
                                      std::string_view loginUserId, int32_t convType, std::string_view senderName) {
  if (text::IsBlank(text) || !msg || text::IsBlank(loginUserId) || text::IsBlank(msg->SendID) ||
      msg->SendID == loginUserId || msg->Status == kStatusRevokedBySender || msg->Status == kStatusRevokedByOther ||
      (convType != kConvSingle && convType != kConvGroup)) {
    return std::string(text);
  }
  std::string name = text::Trimmed(senderName);
  if (name.empty()) return std::string(text);
  if (codePointCount(name) > kPrefixNameMax) name = std::string(codePointPrefix(name, kPrefixNameKept)) + "...";
  return name + ": " + std::string(text);
}

int16_t latestMsgStatus(const sdk_struct::MsgStruct* msg) { return msg ? convListMsgStatus(msg->Status) : 0; }

}  // namespace pc::api_impl::conv_item
