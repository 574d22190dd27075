// The seams of lower layers that only the assembled library can fill: where the environment type
// comes from, the client identity and log form of platform requests, the app-version hook, the
// SQL log of each database and the space of a statement. Everything here is independent of the
// host's configuration.
#pragma once

#include <memory>

#include "compat/platform/transport/headers.h"
#include "pkg/db/sqlite/sql_hook.h"
#include "vylog/sqllog/sql_logger.h"

namespace pc::api_impl::startup {

// Seams whose holders are safe to fill while the library's static objects are still being made:
// the log fields of task contexts, the platform client's identity headers, log form and envelope
// hook, the app-version hook, the SQL log and the statement space. Only the first call installs.
void InstallLoadTimeWiring();

// Where the key-value layer and the embedded configuration read the environment type. Installed by
// start-up once the environment is stored: their holders are plain globals that a load-time write
// could precede. Only the first call installs.
void InstallEnvironmentSources();

// The platform client's header step: the client identity, "tid" and "atk", then the other extras.
void applyIdentityHeaders(transport::Headers& headers, const transport::ExtraHeaders& extra);

// The SQL logger of one database: statements as prepared (placeholders only), the finest level
// for statements that ask for it.
class SqlLogHook final : public sqlite::SqlHook {
 public:
  explicit SqlLogHook(sqllog::SqlLogger logger) : logger_(std::move(logger)) {}
  void OnStatement(const sqlite::StatementTrace& trace) override;
  const sqllog::SqlLogger& logger() const { return logger_; }

 private:
  sqllog::SqlLogger logger_;
};

// The database layer's level (1 silent ... 4 everything), its flag and threshold as a logger.
std::shared_ptr<SqlLogHook> MakeSqlLogHook(int level, bool ignoreRecordNotFound, std::chrono::milliseconds slow);

}  // namespace pc::api_impl::startup
