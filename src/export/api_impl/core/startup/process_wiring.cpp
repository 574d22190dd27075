#include "export/api_impl/core/startup/process_wiring.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "compat/kv/kv.h"
#include "compat/pki/appcfg/appcfg.h"
#include "compat/platform/env.h"
#include "compat/platform/header_set.h"
#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "omb_rix_sdk/user_context.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/log_fields.h"
#include "pkg/db/database.h"
#include "pkg/timeutil/server_clock.h"

namespace pc::api_impl::startup {
namespace {

void NoteEnvelopeCode(int64_t code) {
  // Only 2001 means anything to the hook; other codes (any width) pass by.
  if (code == platform::kAppVersionUnavailableCode) platform::NoteAppVersionUnavailable(static_cast<int>(code));
}

sqllog::Level SqlLevel(int level) {
  return static_cast<sqllog::Level>(std::clamp(level, static_cast<int>(sqllog::Level::Silent),
                                               static_cast<int>(sqllog::Level::Info)));
}

}  // namespace

void applyIdentityHeaders(transport::Headers& headers, const transport::ExtraHeaders& extra) {
  platform::Header identity;
  platform::applyOutgoingHeaders(&identity, std::map<std::string, std::string>(extra.begin(), extra.end()));
  for (const auto& [name, value] : identity.entries()) headers.Set(name, value);
}

void SqlLogHook::OnStatement(const sqlite::StatementTrace& trace) {
  const sqllog::SqlLogger& logger = logger_;
  if (trace.traceAlways && logger.LogLevel != sqllog::Level::Info) {
    logger.LogMode(sqllog::Level::Info).Trace(nullptr, trace.sql, trace.rows, trace.elapsed, trace.err);
    return;
  }
  logger.Trace(nullptr, trace.sql, trace.rows, trace.elapsed, trace.err);
}

std::shared_ptr<SqlLogHook> MakeSqlLogHook(int level, bool ignoreRecordNotFound, std::chrono::milliseconds slow) {
  sqllog::SqlLogger logger;
  logger.LogLevel = SqlLevel(level);
  logger.IgnoreRecordNotFoundError = ignoreRecordNotFound;
  logger.SlowThreshold = slow;
  return std::make_shared<SqlLogHook>(std::move(logger));
}

void InstallEnvironmentSources() {
  static std::once_flag once;
  std::call_once(once, [] {
    kv::SetEnvTypeSource([] { return platform::GetAppEnvType(); });
    config::SetAppEnvTypeSource([] { return static_cast<int>(platform::GetAppEnvType()); });
  });
}

void InstallLoadTimeWiring() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The TLS library would otherwise free its state in an exit handler while the log shipper or an
    // engine task is still inside a TLS call, and crash the exiting host. Without that handler the
    // state simply ends with the process. Only the first initialisation in a process decides.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ccontext::RegisterLogFieldsExtractor();

    auto& client = transport::DefaultPlatformClient();
    client.SetOutgoingHeaderApplier(&applyIdentityHeaders);
    client.SetEnvelopeCodeHook(&NoteEnvelopeCode);
    // A server that no longer serves this version: the host hears of the update as forced.
    platform::SetAppVersionUnavailableHook([] { neighbours::notifyAppVersionUpdateAsync(/*forced=*/true); });

    db::SetSqlHookFactory([](const db::SqlLogConfig& cfg) -> sqlite::SqlHookPtr {
      return MakeSqlLogHook(cfg.level, cfg.ignoreRecordNotFound, cfg.slowThreshold);
    });
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    // Stored times follow the server's clock once a handshake has measured the offset.
    db::SetAdjustedClock(&timeutil::GetAdjustedNowUnixMilli);
    // Every core instance made from now on carries the real engine session.
    omb_rix_sdk::InstallUserContextFactory();
  });
}

}  // namespace pc::api_impl::startup
