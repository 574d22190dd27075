// The host calls of the custom folder settings: the view, and the six writes that each POST one
// change and answer with the view of the snapshot the platform sends back.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::conv_custom_folder {

// Each write path belongs to one parameter record in the source file. Pairing a path with another
// record would still compile but would post a body with the wrong fields.
inline constexpr std::string_view kSetShowBarPath = "/platform/space/convFolder/setShowBar";
inline constexpr std::string_view kSetUnreadPath = "/platform/space/convFolder/setUnread";
inline constexpr std::string_view kUpsertPath = "/platform/space/convFolder/upsert";
inline constexpr std::string_view kDeletePath = "/platform/space/convFolder/delete";
inline constexpr std::string_view kSortPath = "/platform/space/convFolder/sort";
inline constexpr std::string_view kSetPinPath = "/platform/space/convFolder/setPin";

using CallBody = void (*)(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb);

// Posts to none of the paths above and does not insist on a spaceId.
void GetConvFolderSetting(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb);
// Like the other writes, answers with an error when the parameters do not decode, the trimmed
// spaceId is empty, or the post or the local store fails.
void ConvFolderSetShowBar(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb);
void ConvFolderSetUnread(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb);
// The request always carries the name, the enabled flag and the member list together, so a caller
// that changes only the name must still supply the rest.
void ConvFolderUpsert(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ConvFolderDelete(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ConvFolderSort(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ConvFolderSetPin(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::conv_custom_folder
