#include "export/api_impl/conv/operate_menu/menu_entry.h"

#include "pkg/i18n/i18n.h"

namespace pc::api_impl::operate_menu {

MenuItem menuEntry(const MenuEntryDef& def) {
  MenuItem item;
  item.icon = def.icon;
  item.disable = false;
  item.name = i18n::T(def.labelKey);
  item.tag = def.tag;
  return item;
}

std::vector<std::string_view> menuTags(const MenuItems& items) {
  std::vector<std::string_view> tags;
  tags.reserve(items.size());
  for (const auto& item : items) tags.emplace_back(item.tag);
  return tags;
}

}  // namespace pc::api_impl::operate_menu
