// Show names of conversations: stored names that are translation keys are shown in the user's
// language, with the space's own wording for notifications and announcements outside "main".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::api_impl::conv_item {

// The key to translate for the space: outside "main" (and a blank space) notifications and
// announcements have space-specific keys; every other key stays.
std::string_view convShowNameKeyForSpace(std::string_view key, std::string_view spaceId);
// "" for a blank name; a "conv_name_" key translated; any other name trimmed.
std::string localizeConvShowName(std::string_view storedName, std::string_view spaceId);
// The localised stored name, else the fallback trimmed.
std::string resolveConvShowName(std::string_view storedName, int32_t convType, std::string_view fallback,
                                std::string_view spaceId);

}  // namespace pc::api_impl::conv_item
