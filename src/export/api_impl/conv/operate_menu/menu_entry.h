// One entry of a context menu as the host draws it: the action tag it sends back, the icon file and
// the label in the language of the moment.
#pragma once

#include <string_view>
#include <vector>

#include "compat/vymodel/msg_calls.h"

namespace pc::api_impl::operate_menu {

// Conversation and message menus share the entry's JSON shape.
using MenuItem = vymodel::MsgOperateListItem;
using MenuItems = std::vector<MenuItem>;

struct MenuEntryDef {
  std::string_view tag;
  std::string_view icon;
  std::string_view labelKey;
};

// Never disabled; the label is translated now, so a language switch shows in the next menu.
MenuItem menuEntry(const MenuEntryDef& def);

// The tags of a list, in order (logs and tests).
std::vector<std::string_view> menuTags(const MenuItems& items);

}  // namespace pc::api_impl::operate_menu
