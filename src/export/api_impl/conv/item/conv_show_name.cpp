#include "export/api_impl/conv/item/conv_show_name.h"

#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {

std::string_view convShowNameKeyForSpace(std::string_view key, std::string_view spaceId) {
  const std::string_view space = text::TrimSpace(spaceId);
  if (space.empty() || space == "main") return key;
  if (key == "conv_name_sysntf") return "conv_name_spc_ntf";
  if (key == "conv_name_announce") return "conv_name_spc_ann";
  return key;
}

std::string localizeConvShowName(std::string_view storedName, std::string_view spaceId) {
  const std::string_view name = text::TrimSpace(storedName);
  if (name.empty()) return {};
  if (name.starts_with("conv_name_")) return i18n::T(convShowNameKeyForSpace(name, spaceId));
  return std::string(name);
}

std::string resolveConvShowName(std::string_view storedName, int32_t, std::string_view fallback,
                                std::string_view spaceId) {
  std::string name = localizeConvShowName(storedName, spaceId);
  if (!name.empty()) return name;
  return text::Trimmed(fallback);
}

}  // namespace pc::api_impl::conv_item
