/*
 * Walks UTF-8 text one code point at a time while counting UTF-16 units, and closes a piece
 * whenever the count reaches the limit. The synchronous split call decodes its parameters, runs
 * that walk with the default limit and writes the pieces as JSON; its sibling reports the same
 * limit. Both ask the guard first and return its text when it refuses.
 */
#include "export/api_impl/msg/text/split_text.h"

#include <optional>

#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/utf8.h"

namespace pc::api_impl::msg_text {
namespace {

struct SplitMsgTextSyncParam {
  // Being optional, an absent "params" can be told from one whose text is empty.
  std::optional<vymodel::SplitMsgTextParams> params;
  PC_JSONX_FIELDS(SplitMsgTextSyncParam, PC_JX(params, jsonx::kOpt))
};

vymodel::SplitMsgTextInfo piece(std::string text, const std::string& mentions) {
  vymodel::SplitMsgTextInfo p;
  p.text = std::move(text);
  p.atAccountInfoList = mentions;
  return p;
}

}  // namespace

std::vector<vymodel::SplitMsgTextInfo> splitLongText(std::string_view text, const std::string& mentions,
                                                     int64_t limit) {
  if (limit < 1) limit = kMaxSplitTextUnits;
  std::vector<vymodel::SplitMsgTextInfo> out;
  // This branch also gives an empty text its one empty piece; the loop below would produce none.
  if (jsonx::utf8::Utf16Length(text) <= limit) {
    out.push_back(piece(std::string(text), mentions));
    return out;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = 0;
  int64_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t cp = jsonx::utf8::Decode(bytes + i, text.size() - i, &len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
    // The check follows the whole character. With limit 3, "ab😀c" counts 1, 2, 4, so the first
    // piece is "ab😀" with 4 units and the second is "c".
    if (units >= limit) {
      out.push_back(piece(std::string(text.substr(start, i - start)), mentions));
      start = i;
      units = 0;
    }
  }
  // Skipped when the last character closed a piece, so no empty piece trails.
  if (start < text.size()) out.push_back(piece(std::string(text.substr(start)), mentions));
  return out;
}

std::string MsgSplitMsgTextSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  const auto decoded = export_api_impl_params::syncParseParam<SplitMsgTextSyncParam>(params);
  if (!decoded.params) return "[]";
  try {
    return jsonx::Write(splitLongText(decoded.params->text, decoded.params->atAccountInfoList, kMaxSplitTextUnits));
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string MsgGetMaxSplitTextLenSync(core::Core& c, const std::string&, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  return std::to_string(kMaxSplitTextUnits);
}

}  // namespace pc::api_impl::msg_text
