/*
 * Hands the bodies of this package to the boundary's setters, one for each export, and then runs
 * the start-up wiring. A static initialiser triggers this when the library loads, before the host
 * can call an export.
 */
#include "export/api_impl/core/startup/process_wiring.h"
#include "export/api_static/own_exports.h"
#include "export/pc_impl/own_exports.h"

namespace pc::api_static {

void RegisterOwnExports() {
  namespace own = pc_impl::own;
  own::SetInitAppCfg(&InitAppCfgBody);
  own::SetInitSdk(&InitSdkBody);
  own::SetLog(&LogBody);
  own::SetRecordClickEvent(&RecordClickEventBody);
  own::SetRecordEvent(&RecordEventBody);
  own::SetRecordExtEvent(&RecordExtEventBody);
  own::SetSetAppLifeCycleSync(&SetAppLifeCycleSyncBody);
  own::SetSetAppNetStatusSync(&SetAppNetStatusSyncBody);
  own::SetSetLanguageType(&SetLanguageTypeBody);
  own::SetSetSysNtfOpen(&SetSysNtfOpenBody);
  own::SetGetLanguageType(&GetLanguageTypeBody);
  own::SetGetSysNtfOpen(&GetSysNtfOpenBody);
  own::SetGetLanguagePackageSync(&GetLanguagePackageSyncBody);
  api_impl::startup::InstallLoadTimeWiring();
}

namespace {
// The comma expression runs the registration and yields true, which lets a variable's
// initialisation carry the call. A linker drops an unreferenced object of a static archive, and
// this initialiser with it, so such programs call RegisterOwnExports themselves.
[[maybe_unused]] const bool g_registered = (RegisterOwnExports(), true);
}  // namespace

}  // namespace pc::api_static
