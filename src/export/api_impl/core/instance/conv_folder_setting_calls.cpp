/*
 * Passes the folder settings operations of Core to their installed bodies, or to DefaultCore for
 * those without one.
 */
#include "export/api_impl/core/instance/conv_folder_setting_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// Swaps in the complete set at once, so a body missing from `calls` is gone afterwards even if it
// was installed before.
void SetConvFolderSettingCalls(ConvFolderSettingCalls calls) {
  InstalledCalls<ConvFolderSettingCalls>::Set(std::move(calls));
}

// The operation and its member are named separately because they differ, as with ConvFolderDelete
// and `remove`; a wrong pairing would still compile, since all members have the same type.
#define PC_CONV_FOLDER_CALL(Name, field)                                                               \
  void Core::Name(const std::string& params, const std::string& operationId,                          \
                  api_intf::RltCallbackPtr callback) {                                                \
    if (auto fn = InstalledCalls<ConvFolderSettingCalls>::Get().field)                                \
      return fn(*this, params, operationId, std::move(callback));                                     \
    DefaultCore::Name(params, operationId, std::move(callback));                                      \
  }
PC_CONV_FOLDER_CALL(GetConvFolderSetting, getSetting)
PC_CONV_FOLDER_CALL(ConvFolderSetShowBar, setShowBar)
PC_CONV_FOLDER_CALL(ConvFolderSetUnread, setUnread)
PC_CONV_FOLDER_CALL(ConvFolderUpsert, upsert)
PC_CONV_FOLDER_CALL(ConvFolderDelete, remove)
PC_CONV_FOLDER_CALL(ConvFolderSort, sort)
PC_CONV_FOLDER_CALL(ConvFolderSetPin, setPin)
#undef PC_CONV_FOLDER_CALL

}  // namespace pc::api_impl::core
