// The process-wide facts the host hands over at start-up, and the directory layout derived from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::platform {

// The part of the host's AppCfg the environment keeps; decodes straight from the AppCfg text.
struct AppEnv {
  std::string baseDir;
  std::string appLogDir;
  std::string productId;
  std::string machPlat;
  std::string machId;
  std::string machLocale;
  int32_t appEnvType = 0;
  PC_JSONX_FIELDS(AppEnv, PC_JX(baseDir), PC_JX(appLogDir), PC_JX(productId), PC_JX(machPlat), PC_JX(machId),
                  PC_JX(machLocale), PC_JX(appEnvType))
};

inline constexpr int32_t kEnvPre = 1;
inline constexpr int32_t kEnvDev = 3;
// The fixed first part of every account directory name.
inline constexpr std::string_view kAccountDirPrefix = "parlova";
// Inside an account directory: its owner, the node and the account on a line each (0600). A
// marker holding only the node names the first owner of "<prefix>_<account>".
inline constexpr std::string_view kOwnerMarkerFile = ".owner_node";

// Fails with "baseDir empty" when env is missing or its baseDir is blank; otherwise replaces the
// environment and creates baseDir (0755, with parents; a failure shows later when files are written).
errs::Error InitAppEnv(const AppEnv* env);
bool IsAppEnvInitialized();
// Always false on this desktop system.
bool IsMobileOS();

std::string GetBaseDir();
std::string GetAppLogDir();
std::string GetProductId();
std::string GetMachPlat();
std::string GetMachId();
std::string GetMachLocale();
// 3 (dev) before InitAppEnv.
int32_t GetAppEnvType();
// "pre" for 1, "dev" for 3, "prod" for anything else.
std::string_view EnvName(int32_t type);

// Empty before InitAppEnv.
std::string GetSharedRootDir();     // baseDir/<env name>
std::string GetAppSharedDir();      // shared root/app_shared
std::string GetProcessLogDir();     // app shared/logs
std::string GetSharedKvStoreDir();  // app shared/_kvst_
std::string GetEmojiDir();          // app shared/_dont_del_res_/emoji
std::string GetAccountsRootDir();   // shared root/accounts
// The same directories for an environment that is not (yet) the stored one.
std::string AppSharedDirOf(const AppEnv& env);
std::string SharedKvStoreDirOf(const AppEnv& env);

// "<prefix>_<accountId>" of the trimmed parts; empty when either is empty.
std::string AccountDirName(std::string_view prefix, std::string_view accountId);
// accounts root/AccountDirName; empty when either part is empty, the name would leave the accounts
// root, or the environment is not set.
std::string ResolveCoreDBPath(std::string_view prefix, std::string_view accountId);
// The data directory of one node's account, created 0700 with its owner marker. The first node to
// use an account identifier keeps "<prefix>_<accountId>"; every other owner gets
// "<prefix>_<accountId>~<16 hex digits of node and account>" (then "~2", "~3", ...), and no
// directory whose marker names another owner is ever returned, so two users never share a
// database or logs. Empty when no directory can be marked as the owner's. A blank node falls
// back to ResolveCoreDBPath.
std::string ResolveCoreDBPathForNode(std::string_view prefix, std::string_view nodeId, std::string_view accountId);

std::string AccountDatabaseDir(std::string_view accountDir);  // account dir/database
std::string AccountLogsDir(std::string_view accountDir);      // account dir/logs

// Joins with the platform separator and cleans the result; an empty base gives an empty path.
std::string JoinPath(std::string_view base, std::string_view name);

}  // namespace pc::platform
