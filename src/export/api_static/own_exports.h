// The bodies of the thirteen exports that do their own work: (parameter text, operation
// identifier) → the answer text. Installed into the boundary when the library loads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_static {

std::string InitAppCfgBody(const std::string& params, const std::string& operationId);
std::string InitSdkBody(const std::string& params, const std::string& operationId);
std::string LogBody(const std::string& params, const std::string& operationId);
std::string RecordClickEventBody(const std::string& params, const std::string& operationId);
std::string RecordEventBody(const std::string& params, const std::string& operationId);
std::string RecordExtEventBody(const std::string& params, const std::string& operationId);
std::string SetAppLifeCycleSyncBody(const std::string& params, const std::string& operationId);
std::string SetAppNetStatusSyncBody(const std::string& params, const std::string& operationId);
std::string SetLanguageTypeBody(const std::string& params, const std::string& operationId);
std::string SetSysNtfOpenBody(const std::string& params, const std::string& operationId);
std::string GetLanguageTypeBody(const std::string& params, const std::string& operationId);
std::string GetSysNtfOpenBody(const std::string& params, const std::string& operationId);
std::string GetLanguagePackageSyncBody(const std::string& params, const std::string& operationId);

// A bare JSON integer, else the object's `lfc` (0 when absent); "empty param" for an empty text.
std::expected<int32_t, errs::Error> parseAppLifeCycleLfc(std::string_view text);
// The same with the member `status`.
std::expected<int32_t, errs::Error> parseAppNetStatus(std::string_view text);

// Installs the bodies above and the load-time wiring. Done by a static initialiser of this package
// when the library loads; tests that link the package statically call it themselves.
void RegisterOwnExports();

}  // namespace pc::api_static
