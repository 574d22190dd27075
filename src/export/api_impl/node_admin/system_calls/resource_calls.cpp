// Built-in resources the host shows: interface images, colour themes and the emoji set. None of
// them reports an error: anything that fails answers "{}".
#include <string>
#include <string_view>

#include "compat/res/emoji/emoji.h"
#include "compat/res/read_data.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/node_admin/system_calls/calls.h"
#include "tools/base64/base64.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::system_calls {
namespace {

struct ResTagParam {
  std::string resTag;
  PC_JSONX_FIELDS(ResTagParam, PC_JX(resTag))
};

struct ResDataAnswer {
  std::string data;
  PC_JSONX_FIELDS(ResDataAnswer, PC_JX(data))
};

// A tag names one resource of its kind: anything that could reach another folder or another kind
// of file ("/", "\", "..", NUL) is not looked up at all.
bool isPlainResTag(std::string_view tag) {
  return tag.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         tag.find("..") == std::string_view::npos;
}

// The resource's bytes, or none for an empty or unsafe tag, a missing file or an empty one.
std::optional<std::string_view> readResource(std::string_view kind, std::string_view params) {
  const auto p = export_api_impl_params::syncParseParam<ResTagParam>(params);
  if (p.resTag.empty() || !isPlainResTag(p.resTag)) return std::nullopt;
  auto data = res::ReadData(kind, p.resTag);
  if (!data || data->empty()) return std::nullopt;
  return *data;
}

template <class Fn>
std::string answerWithInstance(const core::Core* c, const std::string& tId, Fn answer) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  return answer();
}

}  // namespace

std::string resGetImageDataSync(const core::Core* c, const std::string& params, const std::string& tId) {
  return answerWithInstance(c, tId, [&] {
    auto bytes = readResource("image", params);
    return bytes ? jsonx::Write(ResDataAnswer{base64::Encode(*bytes)}) : std::string("{}");
  });
}

std::string resGetThemeSync(const core::Core* c, const std::string& params, const std::string& tId) {
  return answerWithInstance(c, tId, [&] {
    auto bytes = readResource("theme", params);
    return bytes ? jsonx::Write(ResDataAnswer{std::string(*bytes)}) : std::string("{}");
  });
}

std::string resGetEmojiInfosSync(const core::Core* c, const std::string&, const std::string& tId) {
  return answerWithInstance(c, tId, [] {
    auto infos = res::GetEmojiInfos();
    return infos ? jsonx::Write(*infos) : std::string("{}");
  });
}

}  // namespace pc::api_impl::system_calls
