/*
 * Writes one info record for each call, then forwards the configuration and life-cycle calls to
 * the start-up code and returns its error unchanged. The record comes first, so the attempt is
 * logged even when the work fails. For the event recorders the record is the whole effect, which
 * is why they return nothing.
 */
#include "export/api_static/static_layer.h"

#include <string>

#include "export/api_impl/core/startup/app_state.h"
#include "export/api_impl/core/startup/init_app_cfg.h"
#include "vylog/vylog.h"

namespace pc::api_static {

errs::Error InitAppCfg(const api_impl::startup::AppCfg& cfg, std::string_view tId) {
  // The braces hold alternating keys and values, so a new key needs its value right after it. Of
  // the configuration only baseDir is logged.
  vylog::Info(nullptr, "InitAppCfg static", {"baseDir", cfg.baseDir, "tid", std::string(tId)});
  return api_impl::startup::InitAppCfg(&cfg);
}

errs::Error SetAppLifeCycleSync(int32_t lfc, std::string_view tId) {
  // The identifier appears under both tId and tid here; the other records of this layer use tid
  // alone.
  vylog::Info(nullptr, "SetAppLifeCycleSync static", {"lfc", lfc, "tId", std::string(tId), "tid", std::string(tId)});
  return api_impl::startup::SetAppLifeCycleStatic(tId, lfc);
}

// The count stays a number in the record, whereas RecordEvent logs its num as text.
void RecordClickEvent(std::string_view eventKey, int64_t num, std::string_view ext, std::string_view tId) {
  vylog::Info(nullptr, "RecordClickEvent",
              {"eventKey", std::string(eventKey), "num", num, "ext", std::string(ext), "tid", std::string(tId)});
}

void RecordEvent(std::string_view eventKey, std::string_view eventId, std::string_view num, std::string_view sum,
                 std::string_view dur, std::string_view ext, std::string_view tId) {
  vylog::Info(nullptr, "RecordEvent",
              {"eventKey", std::string(eventKey), "eventId", std::string(eventId), "num", std::string(num), "sum",
               std::string(sum), "dur", std::string(dur), "ext", std::string(ext), "tid", std::string(tId)});
}

// The ext text is logged as received, without being parsed or checked.
void RecordExtEvent(std::string_view eventKey, std::string_view ext, std::string_view tId) {
  vylog::Info(nullptr, "RecordExtEvent", {"eventKey", std::string(eventKey), "ext", std::string(ext), "tid", std::string(tId)});
}

}  // namespace pc::api_static
